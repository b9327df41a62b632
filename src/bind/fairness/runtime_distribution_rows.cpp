// Distribution rows of correlated attributes within one group of a protected attribute.
//
// While the class keeps this module's own row and value operations, every correlated attribute is
// counted in one pass over the group's rows (hash grouping of values and labels, the GIL released);
// a subclass that replaces one of them is called through the class, value by value and label by label.
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bind/fairness/fairness.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::fairness {

namespace {

bool is_list(py::handle v) { return PyList_CheckExact(v.ptr()); }

bool is_stock(py::handle cls, const char* name, const py::object& original) {
  py::object bound = owned(PyObject_GetAttrString(cls.ptr(), name));
  PyObject* fn = PyObject_GetAttrString(bound.ptr(), "__func__");
  if (fn == nullptr) {
    PyErr_Clear();
    return false;
  }
  const bool same = fn == original.ptr();
  Py_DECREF(fn);
  return same;
}

py::object normalise_group(const py::module_& m, py::object dtype, py::object group) {
  if (compare_true(dtype, py::str("object"), Py_EQ)) return py::str(group);
  if (compare_true(dtype, py::str("bool"), Py_EQ)) {
    if (compare_true(group, py::str("True"), Py_EQ)) return py::bool_(true);
    if (compare_true(group, py::str("False"), Py_EQ)) return py::bool_(false);
    return group;
  }
  if (PyUnicode_Check(group.ptr())) return m.attr("ast").attr("literal_eval")(group);
  return group;
}

// The keys of a distribution row, made once.
const std::array<py::object, 5>& row_keys() {
  static auto* keys = new std::array<py::object, 5>{
      py::reinterpret_steal<py::object>(PyUnicode_InternFromString("correlated_feature_value")),
      py::reinterpret_steal<py::object>(PyUnicode_InternFromString("count")),
      py::reinterpret_steal<py::object>(PyUnicode_InternFromString("label")),
      py::reinterpret_steal<py::object>(PyUnicode_InternFromString("total_rows_percent")),
      py::reinterpret_steal<py::object>(PyUnicode_InternFromString("is_favourable"))};
  return *keys;
}

void set_item(PyObject* dict, const py::object& key, PyObject* value) {
  checked(PyDict_SetItem(dict, key.ptr(), value));
}

// A mapping of the five keys of a row, in order, whose table of keys is shared: the attribute
// mapping of an object of a class of our own. Its copies share that table too and hold only their
// five values, half the memory of a mapping with a table of its own; they are plain mappings in
// every other respect (a key added or removed gives the copy a table of its own). Where the runtime
// does not share the table, a plain mapping serves.
const py::object& row_template() {
  static py::object* base = [] {
    const auto& k = row_keys();
    py::object made;
    py::object type = owned(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O){}",
                                                  "DistributionRow", &PyBaseObject_Type));
    py::object row = owned(PyObject_CallNoArgs(type.ptr()));
    for (const py::object& key : k) checked(PyObject_SetAttr(row.ptr(), key.ptr(), Py_None));
    py::object attributes = owned(PyObject_GenericGetDict(row.ptr(), nullptr));
    if (PyDict_CheckExact(attributes.ptr()) &&
        _PyDict_HasSplitTable(reinterpret_cast<PyDictObject*>(attributes.ptr())) &&
        PyDict_GET_SIZE(attributes.ptr()) == static_cast<Py_ssize_t>(k.size())) {
      made = owned(PyDict_Copy(attributes.ptr()));
    }
    if (!made || !_PyDict_HasSplitTable(reinterpret_cast<PyDictObject*>(made.ptr()))) {
      made = py::dict();
      for (const py::object& key : k) set_item(made.ptr(), key, Py_None);
    }
    return new py::object(std::move(made));
  }();
  return *base;
}

struct Label {
  py::object label;
  bool favourable;
};

// The labels as kernel tests, or nothing when only the runtime can compare them with the column.
std::optional<std::vector<core::LabelTest>> label_tests(const std::vector<Label>& labels, KeyReader& reader) {
  std::vector<core::LabelTest> tests;
  for (const Label& l : labels) {
    core::LabelTest t;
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
  py::object column = group_rows[attribute];
  const bool numeric = is_numeric_column(column);
  for (py::handle entry : values) {
    py::object value = get(entry, "feature_value");
    std::vector<std::int64_t> hits =
        numeric && is_list(value) ? rows_in_range(column, value[py::int_(0)], value[py::int_(1)], reader)
                                  : rows_equal(column, value, reader);
    if (hits.empty()) continue;
    py::float_ percent(core::rows_percent(static_cast<std::int64_t>(hits.size()), group_size));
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
    const py::object& base = row_template();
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
// the runtime's.
py::object plain_cell(PyObject* cell) {
  PyTypeObject* t = Py_TYPE(cell);
  if (t == &PyUnicode_Type || t == &PyFloat_Type || t == &PyLong_Type || t == &PyBool_Type || cell == Py_None)
    return py::reinterpret_borrow<py::object>(cell);
  return plain_value(cell);
}

// The rows of the group. When the protected column holds 64-bit numbers and the group is a number or
// a range with number edges, only whether any row belongs to it is asked with the GIL held (the
// first such row ends the scan); the positions are found later, without the GIL, together with the
// counts. Otherwise they are selected at once.
class GroupRows {
 public:
  GroupRows(py::handle series, py::handle group, KeyReader& reader) {
    const bool numeric = is_numeric_column(series);
    // Only a list is a range; a single value of a numeric attribute selects its equal rows.
    if (numeric && is_list(group)) {
      py::object lo = group[py::int_(0)];
      py::object hi = group[py::int_(1)];
      std::optional<core::Bound> l = bound_of(lo), h = bound_of(hi);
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
  core::Bound lo_, hi_;
  core::ValueKey value_;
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
  std::vector<core::ValueTest> tests;     // values
  std::vector<py::object> value_objects;  // values: each entry's value, reported as it is
  core::Distribution counts;
  std::vector<OutRow> out_rows;  // the distribution rows it yields, in order
};

// The distribution rows of a plan's counts: per value with rows, one per label that meets it. No GIL
// needed.
void lay_out(Plan& plan, std::int64_t group_size, RowShapes& shapes) {
  const core::Distribution& d = plan.counts;
  plan.out_rows.clear();
  for (std::size_t e = 0; e < d.value_rows.size(); ++e) {
    if (d.value_rows[e] == 0) continue;
    const double percent = core::rows_percent(d.value_rows[e], group_size);
    for (std::size_t j = 0; j < d.labels; ++j) {
      const std::int64_t count = d.label_rows[e * d.labels + j];
      if (count <= 0) continue;
      plan.out_rows.push_back({static_cast<std::uint32_t>(e),
                               shapes.add(static_cast<std::uint32_t>(j), count, d.value_rows[e], percent)});
    }
  }
}

}  // namespace

py::dict compute_correlated_attr_distribution(const py::module_& m, const StockOps& stock, py::object cls,
                                              py::object data, py::object fairness_configuration,
                                              py::object inputs, py::object fairness_attribute,
                                              py::object maj_min, py::object is_majority) {
  py::object label_column = inputs["class_label"];
  py::object favourable = inputs["favourable_class"];
  py::object unfavourable = inputs["unfavourable_class"];

  py::object protected_values = data[fairness_attribute];
  py::object group = normalise_group(m, protected_values.attr("dtype"), maj_min);
  KeyReader reader;
  GroupRows selection(protected_values, group, reader);
  py::dict result;
  if (selection.empty()) return result;

  py::object details =
      cls.attr("get_feature_details")(fairness_attribute, fairness_configuration["parameters"]["features"]);
  py::str key(truthy(is_majority) ? "correlated_majority" : "correlated_minority");
  if (details.is_none() || !contains(details, key)) return result;
  py::object correlations = cls.attr("get_correlations_for_maj_min_group")(details[key], group);
  // A stored mapping without this group has no correlations for it, like details without the mapping.
  if (correlations.is_none()) return result;

  std::vector<Label> labels;
  for (py::handle l : favourable) labels.push_back({py::reinterpret_borrow<py::object>(l), true});
  for (py::handle l : unfavourable) labels.push_back({py::reinterpret_borrow<py::object>(l), false});

  const bool stock_rows = is_stock(cls, "get_attr_value_disribution", stock.rows);
  const bool stock_distinct = is_stock(cls, "get_distinct_attribute_values", stock.distinct);

  const std::vector<std::int64_t>& rows = selection.rows();
  std::optional<py::object> group_rows_cache;
  auto group_rows = [&]() -> py::object {
    if (!group_rows_cache) {
      selection.select_now();
      group_rows_cache = data.attr("take")(positions_array(rows));
    }
    return *group_rows_cache;
  };
  auto group_size = [&] {
    selection.select_now();
    return static_cast<std::int64_t>(rows.size());
  };
  // The cells of a column at the group's rows; its positions may still be found later.
  auto cells_of = [&](const TableColumn& column) {
    return column.rows(&rows, selection.table_rows(), selection.ready());
  };

  // Everything the counts need is taken with the GIL held; the counting then runs without it.
  std::optional<std::vector<core::LabelTest>> label_tests_ =
      stock_rows ? label_tests(labels, reader) : std::nullopt;
  const bool native = label_tests_.has_value();
  std::optional<ColumnRows> label_cells;
  if (native) label_cells = cells_of(TableColumn(data[label_column]));

  std::vector<Plan> plans;
  for (py::handle correlation : correlations) {
    Plan& plan = plans.emplace_back();
    plan.attribute = get(correlation, "feature");
    py::object values = get(correlation, "values");
    const bool derive = values.is_none() || py::len(values) == 0;
    py::object column = data[plan.attribute];
    const bool numeric = is_numeric_column(column);
    if (native && derive && stock_distinct && (!numeric || group_size() < 5)) {
      plan.way = Plan::Way::distinct;
      plan.column.emplace(column);
      plan.cells = cells_of(*plan.column);
      continue;
    }
    if (derive) values = cls.attr("get_distinct_attribute_values")(group_rows(), plan.attribute);
    plan.values = values;
    if (!native) continue;
    bool fits = true;
    for (py::handle entry : values) {
      py::object value = get(entry, "feature_value");
      core::ValueTest t;
      if (numeric && is_list(value)) {
        auto lo = bound_of(value[py::int_(0)]);
        auto hi = bound_of(value[py::int_(1)]);
        if (!lo || !hi) {
          fits = false;
          break;
        }
        t.kind = core::ValueTest::Kind::range;
        t.lo = *lo;
        t.hi = *hi;
      } else {
        t.value = reader.key(value.ptr());
        t.kind = t.value.missing() ? core::ValueTest::Kind::nothing : core::ValueTest::Kind::equal;
      }
      plan.tests.push_back(t);
      plan.value_objects.push_back(value);
    }
    if (!fits) continue;
    plan.way = Plan::Way::values;
    plan.cells = cells_of(TableColumn(column));
  }

  bool labels_ok = true;
  RowShapes shapes;
  if (native) {
    auto count = [&] {
      core::LabelRows label_rows;
      labels_ok = core::match_labels(label_cells->keys, *label_tests_, label_rows);
      if (!labels_ok) return;
      const auto size = static_cast<std::int64_t>(rows.size());
      for (Plan& plan : plans) {
        if (plan.way == Plan::Way::distinct) {
          core::count_distinct(plan.cells->keys, label_rows, labels.size(), plan.counts);
        } else if (plan.way == Plan::Way::values) {
          core::count_values(plan.cells->keys, label_rows, labels.size(), plan.tests, plan.counts);
        } else {
          continue;
        }
        lay_out(plan, size, shapes);
        plan.cells->drop_keys();
      }
      label_cells->drop_keys();
    };
    auto complete = [&] {
      bool all = label_cells->complete();
      for (Plan& plan : plans) all = all && (!plan.cells || plan.cells->complete());
      return all;
    };
    // One release for the group's positions, every column's keys and every count; a second one only
    // when some cells need the runtime to be read.
    bool counted = false;
    {
      py::gil_scoped_release release;
      selection.select();
      label_cells->fill();
      for (Plan& plan : plans) {
        if (plan.cells) plan.cells->fill();
      }
      if (complete()) {
        count();
        counted = true;
      }
    }
    if (!counted) {
      label_cells->resolve(reader);
      for (Plan& plan : plans) {
        if (plan.cells) plan.cells->resolve(reader);
      }
      py::gil_scoped_release release;
      count();
    }
  }

  std::optional<RowMaker> maker;
  if (native && labels_ok) maker.emplace(labels, shapes);
  for (Plan& plan : plans) {
    py::object out;
    if (labels_ok && plan.way == Plan::Way::distinct) {
      std::vector<py::object> distinct;
      distinct.reserve(plan.counts.first_row.size());
      for (std::size_t r : plan.counts.first_row) {
        PyObject* cell = plan.cells->object_at(r);
        distinct.push_back(cell != nullptr ? plain_cell(cell) : plan.column->value(rows[r]));
      }
      out = maker->rows(plan.out_rows, distinct);
    } else if (labels_ok && plan.way == Plan::Way::values) {
      out = maker->rows(plan.out_rows, plan.value_objects);
    } else {
      // Labels that only the runtime can order against the label column are selected through the class.
      py::object values = plan.way == Plan::Way::distinct
                              ? cls.attr("get_distinct_attribute_values")(group_rows(), plan.attribute)
                              : plan.values;
      out = rows_through_class(cls, group_rows(), group_size(), plan.attribute, values, labels, label_column,
                               reader);
    }
    checked(PyDict_SetItem(result.ptr(), plan.attribute.ptr(), out.ptr()));
  }
  return result;
}

py::object get_attr_value_disribution(py::object df, py::object attr_value, py::object label,
                                      py::object label_column, py::object is_favourable,
                                      py::object total_rows_percent) {
  py::object column = df[label_column];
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
  py::object column = df[attribute];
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

py::str get_formatted_range(py::object range) {
  py::str lower(range[py::int_(0)]);
  py::str upper(range[py::int_(1)]);
  return py::str("{0}-{1}").format(lower, upper);
}

namespace {

// The pieces of a range text between its separating hyphens. A hyphen that opens a piece is the sign
// of a negative edge, and one right after the exponent mark of a number is the exponent's sign, so
// that every range written by get_formatted_range reads back.
std::vector<std::string> range_pieces(const std::string& text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& piece = pieces.back();
    if (c == '-') {
      bool opens = true;
      for (char p : piece) opens = opens && blank(p);
      const bool exponent = piece.size() >= 2 && (piece.back() == 'e' || piece.back() == 'E') &&
                            (std::isdigit(static_cast<unsigned char>(piece[piece.size() - 2])) != 0 ||
                             piece[piece.size() - 2] == '.');
      if (!opens && !exponent) {
        pieces.emplace_back();
        continue;
      }
    }
    piece.push_back(c);
  }
  return pieces;
}

}  // namespace

py::list get_numerical_range(py::object cls, py::object range_str) {
  std::vector<std::string> pieces = range_pieces(py::str(range_str).cast<std::string>());
  py::list out;
  out.append(cls.attr("get_numeric_value")(py::str(pieces[0]).attr("strip")()));
  if (pieces.size() < 2) throw py::index_error("list index out of range");
  out.append(cls.attr("get_numeric_value")(py::str(pieces[1]).attr("strip")()));
  return out;
}

py::object get_numeric_value(py::object value) {
  py::object real = owned(PyNumber_Float(value.ptr()));
  const double d = PyFloat_AS_DOUBLE(real.ptr());
  if (std::isfinite(d) && std::trunc(d) == d) return owned(PyLong_FromDouble(d));
  return real;
}

}  // namespace orvik::bind::fairness
