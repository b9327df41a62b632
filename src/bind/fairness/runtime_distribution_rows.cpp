// Distribution rows of correlated attributes within one group of a protected attribute.
//
// While the class keeps this module's own row and value operations, every correlated attribute is
// counted in one pass over the group's rows (hash grouping of values and labels, the GIL released);
// a subclass that replaces one of them is called through the class, value by value and label by label.
// A call runs in three steps: plan (how each attribute is counted, what its count reads, with the GIL),
// count (without the GIL) and lay out (the rows made, with the GIL).
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "bind/arguments.hpp"
#include "bind/boundary.hpp"
#include "bind/column_checks.hpp"
#include "bind/cpython_private.hpp"
#include "bind/fairness/fairness.hpp"
#include "bind/fairness_forms.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::fairness {

namespace {

bool is_list(py::handle v) { return PyList_CheckExact(v.ptr()); }

bool is_stock(py::handle cls, const char* name, const py::object& original) {
  std::optional<py::object> fn = attr_or_absent(attr(cls, interned(name)), interned("__func__"));
  return fn && fn->ptr() == original.ptr();
}

// The literal reader's refusal names neither the column nor the group, and a caller who passed the text
// of a category ("F") cannot tell from it that a text group is read as a literal there. Its own error
// type is kept for callers that catch it; any other error of the reader passes through as it is.
py::object literal_group(const py::module_& m, py::handle column, py::handle dtype, py::handle group) {
  try {
    return m.attr("ast").attr("literal_eval")(group);
  } catch (const py::error_already_set& e) {
    if (!e.type().is(py::handle(PyExc_ValueError)) && !e.matches(PyExc_SyntaxError)) throw;
    py::str message = py::str(
                          "The group {} for the protected attribute {} (dtype {}) is no Python literal ({}), "
                          "and a group given as text is read as one on a column that is neither object nor "
                          "bool: pass the group as the column holds it, a text as its quoted literal ({}) "
                          "and any other value as itself.")
                          .format(short_repr(group), short_repr(column), py::str(dtype), py::str(e.value()),
                                  short_repr(py::repr(group)));
    raise_from(e.type(), message, e.value());
  }
}

py::object normalise_group(const py::module_& m, py::handle column, py::object dtype, py::object group) {
  if (compare_true(dtype, py::str("object"), Py_EQ)) return py::str(group);
  if (compare_true(dtype, py::str("bool"), Py_EQ)) {
    if (compare_true(group, py::str("True"), Py_EQ)) return py::bool_(true);
    if (compare_true(group, py::str("False"), Py_EQ)) return py::bool_(false);
    return group;
  }
  if (PyUnicode_Check(group.ptr())) return literal_group(m, column, dtype, group);
  return group;
}

// What the rows of every call share, made on the first call: the keys of a row and a mapping of them
// in order, whose table of keys is shared. That mapping is the attribute mapping of an object of a class
// of our own; its copies share the table too and hold only their five values, half the memory of a
// mapping with a table of its own, and are plain mappings in every other respect (a key added or
// removed gives the copy a table of its own). Where Python does not share the table, a plain mapping
// serves.
struct RowsState {
  std::array<py::object, 5> keys;
  py::object row_template;
};

RowsState& rows_state() {
  RowsState& state = module_state<RowsState>();
  if (state.row_template) return state;
  const std::array<const char*, 5> names = {"correlated_feature_value", "count", "label",
                                            "total_rows_percent", "is_favourable"};
  for (std::size_t i = 0; i < names.size(); ++i) state.keys[i] = interned(names[i]);
  py::object made;
  py::object type =
      call(reinterpret_cast<PyObject*>(&PyType_Type), py::str("DistributionRow"),
           py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type))), py::dict());
  py::object row = call(type);
  for (const py::object& key : state.keys) checked(PyObject_SetAttr(row.ptr(), key.ptr(), Py_None));
  py::object attributes = owned(PyObject_GenericGetDict(row.ptr(), nullptr));
  if (PyDict_CheckExact(attributes.ptr()) && cpython::dict_has_split_table(attributes.ptr()) &&
      PyDict_GET_SIZE(attributes.ptr()) == static_cast<Py_ssize_t>(state.keys.size())) {
    made = owned(PyDict_Copy(attributes.ptr()));
  }
  if (!made || !cpython::dict_has_split_table(made.ptr())) {
    made = py::dict();
    for (const py::object& key : state.keys) checked(PyDict_SetItem(made.ptr(), key.ptr(), Py_None));
  }
  state.row_template = std::move(made);
  return state;
}

const std::array<py::object, 5>& row_keys() { return rows_state().keys; }

void set_item(PyObject* dict, const py::object& key, PyObject* value) {
  checked(PyDict_SetItem(dict, key.ptr(), value));
}

struct Label {
  py::object label;
  bool favourable;
};

// The labels as kernel tests, or nothing when only Python can compare them with the column.
std::optional<std::vector<kernel::LabelTest>> label_tests(const std::vector<Label>& labels,
                                                          KeyReader& reader) {
  std::vector<kernel::LabelTest> tests;
  for (const Label& l : labels) {
    kernel::LabelTest t;
    if (is_list(l.label)) {
      if (py::len(l.label) < 2) return std::nullopt;
      auto lo = bound_of(l.label[py::int_(0)]);
      auto hi = bound_of(l.label[py::int_(1)]);
      if (!lo || !hi) return std::nullopt;
      t.range = true;
      t.lo = *lo;
      t.hi = *hi;
    } else {
      t.value = reader.key(l.label.ptr());
    }
    tests.push_back(t);
  }
  return tests;
}

// Rows of one correlated attribute, counted through the class: one selection per value and label.
py::list rows_through_class(py::object cls, py::object group_rows, std::int64_t group_size,
                            py::object attribute, py::object values, const std::vector<Label>& labels,
                            py::object label_column, KeyReader& reader) {
  py::list out;
  py::object column = plain_column(group_rows[attribute]);
  const bool numeric = is_numeric_column(column);
  for (py::handle entry : values) {
    py::object value = get(entry, "feature_value");
    std::vector<std::int64_t> hits =
        numeric && is_list(value) ? rows_in_range(column, value[py::int_(0)], value[py::int_(1)], reader)
                                  : rows_equal(column, value, reader);
    if (hits.empty()) continue;
    py::float_ percent(kernel::rows_percent(static_cast<std::int64_t>(hits.size()), group_size));
    py::object value_rows = group_rows.attr("take")(positions_array(hits));
    for (const Label& l : labels) {
      py::object row = cls.attr("get_attr_value_disribution")(value_rows, value, l.label, label_column,
                                                              py::bool_(l.favourable), percent);
      if (!row.is_none()) out.append(row);
    }
  }
  return out;
}

// What a distribution row holds besides its value: its label, its count and its value's share. Rows
// of one attribute or of several often share it (counts are small, shares mostly whole percentages),
// so each shape is numbered once, without the GIL.
struct RowShape {
  std::uint32_t label = 0;
  std::int64_t count = 0;
  std::int64_t value_rows = 0;
  double percent = 0.0;
  std::uint32_t uses = 0;
};

class RowShapes {
 public:
  RowShapes() : slots_(1024, -1), mask_(1023) {}

  std::uint32_t add(std::uint32_t label, std::int64_t count, std::int64_t value_rows, double percent) {
    const std::uint64_t h = hash(label, count, value_rows);
    std::size_t s = h & mask_;
    for (;; s = (s + 1) & mask_) {
      const std::int64_t at = slots_[s];
      if (at < 0) break;
      RowShape& shape = shapes_[static_cast<std::size_t>(at)];
      if (shape.label == label && shape.count == count && shape.value_rows == value_rows) {
        ++shape.uses;
        return static_cast<std::uint32_t>(at);
      }
    }
    slots_[s] = static_cast<std::int64_t>(shapes_.size());
    shapes_.push_back({label, count, value_rows, percent, 1});
    if (shapes_.size() * 2 > slots_.size()) grow();
    return static_cast<std::uint32_t>(shapes_.size() - 1);
  }

  const std::vector<RowShape>& shapes() const { return shapes_; }

 private:
  static std::uint64_t hash(std::uint32_t label, std::int64_t count, std::int64_t value_rows) {
    std::uint64_t x = static_cast<std::uint64_t>(count) * 0x9e3779b97f4a7c15ULL;
    x ^= (static_cast<std::uint64_t>(value_rows) + label) * 0xbf58476d1ce4e5b9ULL;
    return x ^ (x >> 29);
  }
  void grow() {
    slots_.assign(slots_.size() * 2, -1);
    mask_ = slots_.size() - 1;
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
      const RowShape& r = shapes_[i];
      std::size_t s = hash(r.label, r.count, r.value_rows) & mask_;
      while (slots_[s] >= 0) s = (s + 1) & mask_;
      slots_[s] = static_cast<std::int64_t>(i);
    }
  }

  std::vector<std::int64_t> slots_;
  std::vector<RowShape> shapes_;
  std::size_t mask_;
};

// One distribution row to make: which value, which shape.
struct OutRow {
  std::uint32_t value;
  std::uint32_t shape;
};

// Makes the distribution rows with the GIL held. A row is a copy of a mapping whose keys are laid
// out already and that holds its shape (cheaper than five insertions into a new one); only its value
// is set. A shape that several rows share is made once.
class RowMaker {
 public:
  RowMaker(const std::vector<Label>& labels, const RowShapes& shapes)
      : shapes_(shapes.shapes()), shared_(shapes_.size()) {
    const auto& k = row_keys();
    const py::object& base = rows_state().row_template;
    for (const Label& l : labels) {
      py::object t = owned(PyDict_Copy(base.ptr()));
      set_item(t.ptr(), k[2], l.label.ptr());
      set_item(t.ptr(), k[4], l.favourable ? Py_True : Py_False);
      labels_.push_back(std::move(t));
    }
  }

  py::list rows(const std::vector<OutRow>& out_rows, const std::vector<py::object>& values) {
    const py::object& value_key = row_keys()[0];
    py::list out = owned(PyList_New(static_cast<Py_ssize_t>(out_rows.size())));
    Py_ssize_t at = 0;
    for (const OutRow& r : out_rows) {
      py::object row;
      if (shapes_[r.shape].uses > 1) {
        py::object& shared = shared_[r.shape];
        if (!shared) shared = shaped(shapes_[r.shape]);
        row = owned(PyDict_Copy(shared.ptr()));
      } else {
        row = shaped(shapes_[r.shape]);
      }
      set_item(row.ptr(), value_key, values.at(r.value).ptr());
      PyList_SET_ITEM(out.ptr(), at++, row.release().ptr());
    }
    return out;
  }

 private:
  py::object shaped(const RowShape& s) {
    const auto& k = row_keys();
    py::object row = owned(PyDict_Copy(labels_.at(s.label).ptr()));
    py::object count = owned(PyLong_FromLongLong(s.count));
    set_item(row.ptr(), k[1], count.ptr());
    set_item(row.ptr(), k[3], percent(s.percent).ptr());
    return row;
  }

  py::object percent(double p) {
    const double slot = std::nearbyint(p);
    if (!(slot >= 0.0 && slot < static_cast<double>(percents_.size()))) return py::float_(p);
    py::object& cached = percents_[static_cast<std::size_t>(slot)];
    if (cached &&
        std::bit_cast<std::uint64_t>(PyFloat_AS_DOUBLE(cached.ptr())) == std::bit_cast<std::uint64_t>(p))
      return cached;
    py::object made = py::float_(p);
    if (!cached) cached = made;
    return made;
  }

  const std::vector<RowShape>& shapes_;
  std::vector<py::object> shared_;
  std::vector<py::object> labels_;
  std::array<py::object, 101> percents_;
};

// A cell of an object column as a plain value: the built-in types as they are, NumPy's numbers as
// Python's own.
py::object plain_cell(PyObject* cell) {
  PyTypeObject* t = Py_TYPE(cell);
  if (t == &PyUnicode_Type || t == &PyFloat_Type || t == &PyLong_Type || t == &PyBool_Type || cell == Py_None)
    return py::reinterpret_borrow<py::object>(cell);
  return plain_value(cell);
}

// The rows of the group. When the protected column holds 64-bit numbers and the group is a number or
// a range with number edges, only whether any row belongs to it is asked with the GIL held (the
// first such row ends the scan); the positions are found later, without the GIL. Otherwise they are
// selected at once.
class GroupRows {
 public:
  GroupRows(py::handle series, py::handle group, KeyReader& reader) {
    const bool numeric = is_numeric_column(series);
    // Only a list is a range; a single value of a numeric attribute selects its equal rows.
    if (numeric && is_list(group)) {
      py::object lo = group[py::int_(0)];
      py::object hi = group[py::int_(1)];
      std::optional<kernel::Bound> l = bound_of(lo), h = bound_of(hi);
      if (l && h) {
        later(series);
        range_ = true;
        lo_ = *l;
        hi_ = *h;
        any_ = cells_->any_in_range(lo_, hi_).value();
        return;
      }
      at_once(rows_in_range(series, lo, hi, reader));
    } else if (numeric) {
      later(series);
      value_ = reader.key(group.ptr());
      any_ = cells_->any_equal(value_).value();
    } else {
      at_once(rows_equal(series, group, reader));
    }
  }

  bool empty() const { return !any_; }
  bool ready() const { return ready_; }
  // Rows of the table the positions point into.
  std::size_t table_rows() const { return table_rows_; }
  // The positions; filled once `select` has run.
  const std::vector<std::int64_t>& rows() const { return rows_; }

  // Finds the positions. No GIL needed.
  void select() {
    if (ready_) return;
    rows_ = range_ ? cells_->select_range(lo_, hi_).value() : cells_->select_equal(value_).value();
    ready_ = true;
  }
  // Finds the positions with the GIL held, releasing it meanwhile.
  void select_now() {
    if (ready_) return;
    py::gil_scoped_release release;
    select();
  }

 private:
  void later(py::handle series) {
    TableColumn column(series);
    table_rows_ = column.size();
    cells_ = column.rows(nullptr, 0);
  }
  void at_once(std::vector<std::int64_t> rows) {
    rows_ = std::move(rows);
    table_rows_ = rows_.empty() ? 0 : static_cast<std::size_t>(rows_.back()) + 1;
    any_ = !rows_.empty();
    ready_ = true;
  }

  std::optional<ColumnRows> cells_;
  bool range_ = false;
  kernel::Bound lo_, hi_;
  kernel::ValueKey value_;
  std::vector<std::int64_t> rows_;
  std::size_t table_rows_ = 0;
  bool any_ = false;
  bool ready_ = false;
};

// How one correlated attribute is counted.
struct Plan {
  enum class Way { distinct, values, through_class };
  Way way = Way::through_class;
  py::object attribute;
  py::object values;                      // through the class: the value entries
  std::optional<TableColumn> column;      // distinct: the column that reports each value
  std::optional<ColumnRows> cells;        // distinct and values: the group's cells
  std::vector<kernel::ValueTest> tests;   // values
  std::vector<py::object> value_objects;  // values: each entry's value, reported as it is
  kernel::Distribution counts;
  std::vector<OutRow> out_rows;  // the distribution rows it yields, in order
};

// The distribution rows of a plan's counts: per value with rows, one per label that meets it. No GIL
// needed.
void shape_rows(Plan& plan, std::int64_t group_size, RowShapes& shapes) {
  const kernel::Distribution& d = plan.counts;
  plan.out_rows.clear();
  for (std::size_t e = 0; e < d.value_rows.size(); ++e) {
    if (d.value_rows[e] == 0) continue;
    const double percent = kernel::rows_percent(d.value_rows[e], group_size);
    for (std::size_t j = 0; j < d.labels; ++j) {
      const std::int64_t count = d.label_rows[e * d.labels + j];
      if (count <= 0) continue;
      plan.out_rows.push_back({static_cast<std::uint32_t>(e),
                               shapes.add(static_cast<std::uint32_t>(j), count, d.value_rows[e], percent)});
    }
  }
}

// One call: the table, the group's rows, the class and what it was asked for.
struct Call {
  Call(py::object cls_, py::object data_, py::object label_column_, GroupRows& selection_, KeyReader& reader_)
      : cls(std::move(cls_)),
        data(std::move(data_)),
        label_column(std::move(label_column_)),
        selection(selection_),
        reader(reader_) {}

  py::object cls;
  py::object data;
  py::object label_column;
  GroupRows& selection;
  KeyReader& reader;
  std::vector<Label> labels;
  bool stock_rows = false;
  bool stock_distinct = false;
  // The labels as kernel tests and the group's labels; none when only Python can compare them.
  std::optional<std::vector<kernel::LabelTest>> label_tests;
  std::optional<ColumnRows> label_cells;
  std::optional<py::object> group_rows_;

  bool native() const { return label_tests.has_value(); }
  std::int64_t group_size() {
    selection.select_now();
    return static_cast<std::int64_t>(selection.rows().size());
  }
  // The group's rows of the whole table, as the class's own operations are given them.
  py::object group_rows() {
    if (!group_rows_) {
      selection.select_now();
      group_rows_ = data.attr("take")(positions_array(selection.rows()));
    }
    return *group_rows_;
  }
  // The group's rows for the distinct values of one attribute: this module's own operation reads only
  // that column, so only that column is taken.
  py::object group_table_of(py::handle attribute) {
    if (!stock_distinct) return group_rows();
    selection.select_now();
    return plain_column(data[attribute]).attr("take")(positions_array(selection.rows())).attr("to_frame")();
  }
  // The cells of a column at the group's rows; its positions may still be found later.
  ColumnRows cells_of(const TableColumn& column) {
    return column.rows(&selection.rows(), selection.table_rows(), selection.ready());
  }
};

// Plan: how each correlated attribute is counted, and everything its count needs, taken with the GIL.
std::vector<Plan> plan_attributes(Call& call, py::handle correlations) {
  std::vector<Plan> plans;
  for (py::handle correlation : correlations) {
    Plan& plan = plans.emplace_back();
    plan.attribute = get(correlation, "feature");
    py::object values = get(correlation, "values");
    const bool derive = values.is_none() || py::len(values) == 0;
    py::object column = plain_column(
        one_column(call.data, plan.attribute, {"table", "a correlated attribute of the stored mapping"}));
    const bool numeric = is_numeric_column(column);
    if (call.native() && derive && call.stock_distinct && (!numeric || call.group_size() < 5)) {
      plan.way = Plan::Way::distinct;
      plan.column.emplace(column);
      plan.cells = call.cells_of(*plan.column);
      continue;
    }
    if (derive)
      values =
          call.cls.attr("get_distinct_attribute_values")(call.group_table_of(plan.attribute), plan.attribute);
    plan.values = values;
    if (!call.native()) continue;
    bool fits = true;
    for (py::handle entry : values) {
      py::object value = get(entry, "feature_value");
      kernel::ValueTest t;
      if (numeric && is_list(value)) {
        auto lo = bound_of(value[py::int_(0)]);
        auto hi = bound_of(value[py::int_(1)]);
        if (!lo || !hi) {
          fits = false;
          break;
        }
        t.kind = kernel::ValueTest::Kind::range;
        t.lo = *lo;
        t.hi = *hi;
      } else {
        t.value = call.reader.key(value.ptr());
        t.kind = t.value.missing() ? kernel::ValueTest::Kind::nothing : kernel::ValueTest::Kind::equal;
      }
      plan.tests.push_back(t);
      plan.value_objects.push_back(value);
    }
    if (!fits) continue;
    plan.way = Plan::Way::values;
    plan.cells = call.cells_of(TableColumn(column));
  }
  return plans;
}

// Count: every planned attribute's rows per value and label, without the GIL; a second release only
// when some cells need Python to be read. False when the labels cannot be compared without Python.
bool count_attributes(Call& call, std::vector<Plan>& plans, RowShapes& shapes) {
  GroupRows& selection = call.selection;
  ColumnRows& label_cells = *call.label_cells;
  const std::size_t label_count = call.labels.size();
  bool labels_ok = true;
  auto count = [&] {
    kernel::LabelRows label_rows;
    labels_ok = kernel::match_labels(label_cells.keys, *call.label_tests, label_rows);
    if (!labels_ok) return;
    const auto size = static_cast<std::int64_t>(selection.rows().size());
    for (Plan& plan : plans) {
      if (plan.way == Plan::Way::distinct) {
        kernel::count_distinct(plan.cells->keys, label_rows, label_count, plan.counts);
      } else if (plan.way == Plan::Way::values) {
        kernel::count_values(plan.cells->keys, label_rows, label_count, plan.tests, plan.counts);
      } else {
        continue;
      }
      shape_rows(plan, size, shapes);
      plan.cells->drop_keys();
    }
    label_cells.drop_keys();
  };
  auto complete = [&] {
    bool all = label_cells.complete();
    for (Plan& plan : plans) all = all && (!plan.cells || plan.cells->complete());
    return all;
  };
  {
    py::gil_scoped_release release;
    selection.select();
    label_cells.fill();
    for (Plan& plan : plans) {
      if (plan.cells) plan.cells->fill();
    }
    if (complete()) {
      count();
      return labels_ok;
    }
  }
  label_cells.resolve(call.reader);
  for (Plan& plan : plans) {
    if (plan.cells) plan.cells->resolve(call.reader);
  }
  py::gil_scoped_release release;
  count();
  return labels_ok;
}

// Lay out: the distribution rows of every attribute, in the order of the correlations.
py::dict lay_out_rows(Call& call, std::vector<Plan>& plans, const RowShapes& shapes, bool counted) {
  py::dict result;
  std::optional<RowMaker> maker;
  if (counted) maker.emplace(call.labels, shapes);
  for (Plan& plan : plans) {
    py::object out;
    if (counted && plan.way == Plan::Way::distinct) {
      std::vector<py::object> distinct;
      distinct.reserve(plan.counts.first_row.size());
      for (std::size_t r : plan.counts.first_row) {
        PyObject* cell = plan.cells->object_at(r);
        distinct.push_back(cell != nullptr ? plain_cell(cell) : plan.column->value(call.selection.rows()[r]));
      }
      out = maker->rows(plan.out_rows, distinct);
    } else if (counted && plan.way == Plan::Way::values) {
      out = maker->rows(plan.out_rows, plan.value_objects);
    } else {
      // Labels that only Python can order against the label column are selected through the class.
      py::object values = plan.way == Plan::Way::distinct
                              ? call.cls.attr("get_distinct_attribute_values")(
                                    call.group_table_of(plan.attribute), plan.attribute)
                              : plan.values;
      out = rows_through_class(call.cls, call.group_rows(), call.group_size(), plan.attribute, values,
                               call.labels, call.label_column, call.reader);
    }
    checked(PyDict_SetItem(result.ptr(), plan.attribute.ptr(), out.ptr()));
  }
  return result;
}

}  // namespace

py::dict compute_correlated_attr_distribution(const py::module_& m, const StockOps& stock, py::object cls,
                                              py::object data, py::object fairness_configuration,
                                              py::object inputs, py::object fairness_attribute,
                                              py::object maj_min, py::object is_majority) {
  namespace forms = ::orvik::bind::fairness_forms;
  // The inputs were held to their form by the declaration, before any work; the configuration is read,
  // and so held to its form, only for a group that has rows.
  py::object label_column = inputs["class_label"];
  py::object favourable = inputs["favourable_class"];
  py::object unfavourable = inputs["unfavourable_class"];
  // A text would be read letter by letter as labels; a missing column is named with what it was for,
  // before any row is selected.
  require_value_list(favourable, "inputs[\"favourable_class\"]", "labels");
  require_value_list(unfavourable, "inputs[\"unfavourable_class\"]", "labels");
  const ColumnUse protected_use("table", "the protected attribute");
  const ColumnUse label_use("table", "the label column (inputs[\"class_label\"])");
  require_columns(data, py::make_tuple(fairness_attribute), protected_use);
  require_columns(data, py::make_tuple(label_column), label_use);

  // Read as the plain column holding the same values: a group is normalised by the kind of values the
  // column holds, not by pandas' name for its dtype ("string" is text, as "object" is).
  py::object protected_values = plain_column(one_column(data, fairness_attribute, protected_use));
  py::object group = normalise_group(m, fairness_attribute, protected_values.attr("dtype"), maj_min);
  KeyReader reader;
  GroupRows selection(protected_values, group, reader);
  if (selection.empty()) return py::dict();

  Arg::mapping(forms::configuration_form(), "fairness configuration")
      .check(fairness_configuration, "fairness_configuration");
  py::object parameters = forms::needed(fairness_configuration, "parameters", "fairness_configuration",
                                        "holds the parameters: {\"features\": [attribute details], ...}");
  py::object features = forms::needed(parameters, "features", "fairness_configuration[\"parameters\"]",
                                      "holds the list of attribute details");
  py::object details = cls.attr("get_feature_details")(fairness_attribute, features);
  py::str key(truthy(is_majority) ? "correlated_majority" : "correlated_minority");
  if (details.is_none() || !contains(details, key)) return py::dict();
  py::object correlations = cls.attr("get_correlations_for_maj_min_group")(details[key], group);
  // A stored mapping without this group has no correlations for it, like details without the mapping.
  if (correlations.is_none()) return py::dict();

  Call call(cls, data, label_column, selection, reader);
  for (py::handle l : favourable) call.labels.push_back({py::reinterpret_borrow<py::object>(l), true});
  for (py::handle l : unfavourable) call.labels.push_back({py::reinterpret_borrow<py::object>(l), false});
  call.stock_rows = is_stock(cls, "get_attr_value_disribution", stock.rows);
  call.stock_distinct = is_stock(cls, "get_distinct_attribute_values", stock.distinct);
  if (call.stock_rows) call.label_tests = label_tests(call.labels, reader);
  if (call.native()) {
    // The group's positions first, so that only the group's cells of object columns are pinned.
    selection.select_now();
    call.label_cells = call.cells_of(TableColumn(plain_column(one_column(data, label_column, label_use))));
  }

  std::vector<Plan> plans = plan_attributes(call, correlations);
  RowShapes shapes;
  const bool counted = call.native() && count_attributes(call, plans, shapes);
  return lay_out_rows(call, plans, shapes, counted);
}

py::object get_attr_value_disribution(py::object df, py::object attr_value, py::object label,
                                      py::object label_column, py::object is_favourable,
                                      py::object total_rows_percent) {
  // A text would be written into the row as it is, where a number is read. A NaN is a share the caller
  // worked out (of no rows), placed as it is.
  (void)to_real_argument(total_rows_percent, "total_rows_percent");
  py::object column = plain_column(one_column(df, label_column, {"table", "the label column"}));
  KeyReader reader;
  const std::size_t hits = is_list(label)
                               ? rows_in_range(column, label[py::int_(0)], label[py::int_(1)], reader).size()
                               : rows_equal(column, label, reader).size();
  if (hits == 0) return py::none();
  py::dict row;
  row["correlated_feature_value"] = attr_value;
  row["count"] = py::int_(hits);
  row["label"] = label;
  row["total_rows_percent"] = total_rows_percent;
  row["is_favourable"] = is_favourable;
  return row;
}

py::list get_distinct_attribute_values(const py::module_& m, py::object df, py::object attribute) {
  py::object column = plain_column(one_column(df, attribute, {"table", "the correlated attribute"}));
  py::list out;
  auto add = [&](py::handle value) {
    py::dict entry;
    entry["feature_value"] = value;
    out.append(entry);
  };
  if (is_numeric_column(column) && py::len(df) >= 5) {
    for (py::handle bin : m.attr("general_utils").attr("get_numerical_bins")(df, attribute)) add(bin);
  } else {
    for (py::handle value : column.attr("unique")()) add(plain_value(value));
  }
  return out;
}

}  // namespace orvik::bind::fairness
