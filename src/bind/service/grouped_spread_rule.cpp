// Service rule of the distribution of a numeric target column within each frequent category of a
// categorical source column, learnt from an in-memory table.
//
// The rows of every category are found in one pass over the source column (bind/value_index.hpp, with
// Python's `==`) rather than one full scan per category.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "bind/arguments.hpp"
#include "bind/boundary.hpp"
#include "bind/column_checks.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"
#include "bind/service/category_cells.hpp"
#include "bind/service/modules.hpp"
#include "bind/service/outlier_rows.hpp"
#include "bind/service/payload_rows.hpp"
#include "bind/service/rule_imports.hpp"
#include "bind/value_index.hpp"

namespace orvik::bind::service {

namespace kernel = ::orvik::service;

namespace {

struct State : SpreadRuleState {
  py::object percentile, dtype;  // numpy's
  py::object is_numeric_dtype;   // pandas'
};
State& state() { return module_state<State>(); }

py::object outside(const char* name) { return state().utility(name); }

// Row positions of a column's cells per stored id, each list in row order.
std::vector<std::vector<std::int64_t>> rows_by_id(const ValueIndex& index, py::handle column) {
  const std::vector<std::int32_t> ids = index.encode(column);
  std::vector<std::vector<std::int64_t>> rows(static_cast<std::size_t>(index.size()));
  std::optional<Column<PyObject*>> cells;
  std::vector<std::int32_t> resolved;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto row = static_cast<std::int64_t>(i);
    if (ids[i] >= 0) {
      rows[static_cast<std::size_t>(ids[i])].push_back(row);
    } else if (ids[i] == kernel::kUnresolved) {
      if (!cells) cells = column_objects(column);
      resolved.clear();
      index.resolve((*cells)[i], resolved);
      for (std::int32_t id : resolved) rows[static_cast<std::size_t>(id)].push_back(row);
    }
  }
  return rows;
}

void learn(py::object self, py::object source_column, py::object target_column, py::object training_data) {
  py::object src_name = source_column.attr("name");
  py::object trg_name = target_column.attr("name");
  self.attr("source_column") = src_name;
  self.attr("target_column") = trg_name;
  self.attr("columns") = py::list(py::make_tuple(src_name, trg_name));
  py::object content = self.attr("content");
  content["source_column"] = src_name;
  content["target_column"] = trg_name;

  py::object counts = source_column.attr("value_counts");
  const double limit = 0.02 * static_cast<double>(py::len(training_data));
  py::object frequent = counts[counts.attr("__ge__")(py::float_(limit))];
  py::list categories = frequent.attr("index").attr("tolist")();

  py::dict distributions;
  if (py::len(categories) > 0) {
    // A name the table holds twice would be learnt from every column of that name at once.
    py::object src_values = one_column(training_data, src_name, {"training table", "the source column"});
    py::object trg_values = one_column(training_data, trg_name, {"training table", "the target column"});
    // Rows are grouped by the source column's cells: one that is no category is refused before anything
    // is learnt.
    require_category_cells(src_values, src_name, "training table");
    ValueIndex index;
    std::vector<std::int32_t> category_ids;
    for (py::handle category : categories) category_ids.push_back(index.add(category));
    const auto rows = rows_by_id(index, src_values);

    py::handle percentile = state().percentile;
    py::list quartiles;
    for (int q : {25, 50, 75}) quartiles.append(q);
    // Every category's values are taken, and a value that is no number refused, before any is fitted.
    std::vector<std::pair<std::size_t, py::object>> learnable;
    for (std::size_t j = 0; j < category_ids.size(); ++j) {
      const std::int32_t id = category_ids[j];
      if (id < 0) continue;  // a missing category equals no cell
      const auto& where = rows[static_cast<std::size_t>(id)];
      py::array_t<std::int64_t> positions(static_cast<py::ssize_t>(where.size()), where.data());
      py::object values = trg_values.attr("take")(positions).attr("dropna")();
      if (py::len(values) == 0) continue;
      // TypeError, as the percentiles of texts raise it.
      require_number_cells(values, trg_name, "training table", PyExc_TypeError);
      learnable.emplace_back(j, std::move(values));
    }
    py::object remove_outliers = outside("remove_outliers");
    py::object get_best_distribution = outside("get_best_distribution");
    for (const auto& [j, values] : learnable) {
      py::object fitted = get_best_distribution(remove_outliers(values, percentile(values, quartiles)));
      if (!truthy(fitted)) continue;
      distributions[to_plain(categories[j])] = fitted;
      self.attr("constraint_learned") = true;
    }
  }
  content["distribution"] = distributions;
}

// Whether every cell of a column of this dtype is a number or a truth value: NumPy's numbers and
// truth values, pandas' nullable ones, and categories of numbers.
bool holds_numbers_only(py::handle dtype) {
  const State& s = state();
  if (py::isinstance(dtype, s.dtype)) {
    const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
    return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c';
  }
  if (isinstance_of(dtype, "pandas", "CategoricalDtype"))
    return holds_numbers_only(dtype.attr("categories").attr("dtype"));
  return truthy(call(s.is_numeric_dtype, dtype));
}

// The values a stored text key may have been before JSON turned it into text, added to `index`: the
// text itself and the value it stands for (stored_text_value). Returns whether it stands for one.
bool add_text_readings(ValueIndex& index, PyObject* key, std::vector<std::int32_t>& ids) {
  ids.push_back(index.add(py::handle(key)));
  const std::optional<py::object> value = stored_text_value(key);
  if (!value) return false;
  ids.push_back(index.add(*value));
  return true;
}

// The rows of a stored key: those of each value it stands for, in row order.
const std::vector<std::int64_t>& key_rows(const std::vector<std::vector<std::int64_t>>& rows,
                                          const std::vector<std::int32_t>& ids,
                                          std::vector<std::int64_t>& merged) {
  static const std::vector<std::int64_t> none;
  const std::vector<std::int64_t>* only = &none;
  merged.clear();
  std::size_t found = 0;
  for (std::int32_t id : ids) {
    if (id < 0 || rows[static_cast<std::size_t>(id)].empty()) continue;
    const auto& r = rows[static_cast<std::size_t>(id)];
    if (found++ == 0) only = &r;
    merged.insert(merged.end(), r.begin(), r.end());
  }
  if (found < 2) return *only;
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  return merged;
}

py::object check(py::object self, py::object payload, py::object result_df) {
  if (!content_to_check(self, {})) return py::dict();
  // A content without "distribution" holds no category to check, as an empty one does.
  if (self.attr("content").is_none()) needed_content(self, "distribution");
  py::object distributions = self.attr("content").attr("get")("distribution");
  if (distributions.is_none()) return py::dict();
  py::list items = py::list(distributions.attr("items")());
  if (py::len(items) == 0) return py::dict();
  for (const char* key : {"source_column", "target_column"}) needed_content(self, key);

  py::object source = self.attr("source_column");
  py::object src_values = one_column(payload, source, rule_column_use("payload", self));
  py::object dtype = src_values.attr("dtype");
  std::optional<bool> numbers_only;

  // A stored rule's keys are texts, whatever the training column held. Each text key matches the cells
  // equal to any value it may have stood for; a key of another kind (learnt in this process) matches
  // the cells equal to it. Keys are read in order; a key that cannot be read stops the check when its
  // turn comes, after the rows of the keys before it have been marked.
  ValueIndex index;
  std::vector<std::vector<std::int32_t>> key_ids;
  std::optional<py::error_already_set> key_error;
  for (py::handle item : items) {
    py::object key = py::reinterpret_borrow<py::tuple>(item)[0];
    std::vector<std::int32_t> ids;
    try {
      if (PyUnicode_Check(key.ptr())) {
        if (!add_text_readings(index, key.ptr(), ids)) {
          if (!numbers_only) numbers_only = holds_numbers_only(dtype);
          if (*numbers_only) {
            raise(
                PyExc_ValueError,
                py::str("The category {!r} that the rule stores for source column {!r} can equal no value "
                        "of the payload's {} column: a stored category matches its own text, the number "
                        "it is the str() text of (\"3\", \"2.5\"), the truth value of \"true\" or \"false\", "
                        "or JSON's \"Infinity\", \"-Infinity\" or \"NaN\".")
                    .format(key, source, dtype));
          }
        }
      } else {
        ids.push_back(index.add(key));
      }
    } catch (py::error_already_set& e) {
      key_error.emplace(std::move(e));
      break;
    }
    key_ids.push_back(std::move(ids));
  }

  const auto rows = rows_by_id(index, src_values);
  // The target is selected before a row is marked, so a payload that holds its name twice marks nothing.
  py::object trg_values = one_column(payload, self.attr("target_column"), rule_column_use("payload", self));
  std::optional<Column<PyObject*>> cells;
  py::object test = outside("is_distribution_outlier");
  py::object scoring, result_scoring;
  std::vector<std::int64_t> outliers, merged;
  bool refused = false;  // a descriptor the test refused: nothing is marked
  auto mark = [&] {
    if (outliers.empty()) return;
    std::sort(outliers.begin(), outliers.end());
    outliers.erase(std::unique(outliers.begin(), outliers.end()), outliers.end());
    mark_scoring_rows(result_df, result_scoring, scoring, outliers, self);
  };
  try {
    for (std::size_t j = 0; j < key_ids.size(); ++j) {
      const std::vector<std::int64_t>& selected = key_rows(rows, key_ids[j], merged);
      if (selected.empty()) continue;
      if (!cells) cells = column_objects(trg_values);
      py::object descriptor = py::reinterpret_borrow<py::tuple>(items[j])[1];
      // Outlying rows are kept by position, so repeated index labels in the payload lose no marks.
      std::vector<std::int64_t> found;
      py::object key = py::reinterpret_borrow<py::tuple>(items[j])[0];
      outlier_rows(
          test, *cells, selected, [&] { return descriptor; }, found,
          [&](py::handle cell, py::handle d, const py::error_already_set& e) {
            refused = true;
            const std::string text = refused_test_text(
                rule_label(self), cell, self.attr("target_column"),
                "the distribution of category " + short_repr(key) + " under its content key \"distribution\"",
                d, e);
            raise_from(e.matches(PyExc_TypeError) ? PyExc_TypeError : PyExc_ValueError, text.c_str(),
                       e.value());
          });
      if (found.empty()) continue;
      if (!scoring) {
        scoring = one_column(payload, py::str("scoring_id"), rule_column_use("payload", self));
        result_scoring = one_column(result_df, py::str("scoring_id"), rule_column_use("result table", self));
      }
      outliers.insert(outliers.end(), found.begin(), found.end());
    }
  } catch (py::error_already_set&) {
    if (!refused) mark();
    throw;
  }
  if (key_error) {
    mark();
    throw *key_error;
  }
  if (outliers.empty()) return py::dict();
  mark();
  return self.attr("get_violation_info")("ZKVDD9004E", self.attr("columns"));
}

const RuleLayout kLayout{
    kGroupedSpreadRule,
    "The best-fitting distribution of a numeric target column within each frequent category of a "
    "source column; a payload target value that is an outlier of its category's distribution violates "
    "the rule (code \"ZKVDD9004E\").\n"
    "The fit and the outlier test are the module's get_best_distribution, remove_outliers and "
    "is_distribution_outlier, read at each call so callers may replace them.",
    "A new, unlearnt rule: name GROUPED_SPREAD_RULE, kind TWO_COLUMN, source_column and target_column "
    "None.",
    {{"source_column", "source_column", RuleField::Start::kNone},
     {"target_column", "target_column", RuleField::Start::kNone}},
    /*columns_from_fields=*/true,
    /*from_json_dict_only=*/false,
    /*from_json_unused_columns=*/true,
};

}  // namespace

void register_grouped_spread_rule(py::module_& m) {
  State& s = state();
  s.module = m;
  m.attr("OrderedDict") = py::module_::import("collections").attr("OrderedDict");
  py::module_ numpy = py::module_::import("numpy");
  m.attr("np") = numpy;
  s.percentile = numpy.attr("percentile");
  s.dtype = numpy.attr("dtype");
  s.is_numeric_dtype = py::module_::import("pandas.api.types").attr("is_numeric_dtype");
  m.attr("ColumnType") = py::module_::import(kConstantsModule).attr("ColumnType");
  s.rule = load_service_rule(m, kGroupedSpreadRule);
  export_distribution_utilities(m);

  define_rule_class(m, s.rule, kLayout)
      .def("learn_constraints",
           {Param("source_column", column_object_arg({"name", "value_counts"})),
            Param("target_column", column_object_arg({"name"})), Param("training_data", Arg::pandas_frame())},
           &learn,
           "Learns the target's distribution within each source category holding at least 2% of the "
           "training rows; learnt when one category gets a distribution.\n"
           "source_column: the categorical column's statistics: any object whose attributes name and "
           "value_counts (a pandas series from category to row count, read and never called) hold them, "
           "such as a DataColumn, a types.SimpleNamespace or a dataclass of the caller's.\n"
           "target_column: the numeric column's statistics, of which only the attribute name is read.\n"
           "Anything else in place of either (an object without an attribute read, or whose attribute read "
           "is a method, as a pandas Series' value_counts is; the column itself, a frame, None, a name) "
           "raises TypeError naming the argument and DataColumn.from_series, before anything is set.\n"
           "A name that is no str (a number from a frame's integer column labels, None, bytes; NumPy's "
           "str_ is one) raises TypeError naming the argument and the fix, frame.columns = "
           "frame.columns.astype(str), before anything is set: the rule stores the name in its document, "
           "which takes only a text.\n"
           "training_data: the training table, a pandas frame holding both columns once; target nulls are "
           "left out, and rows with nulls count toward the 2%. Another kind of frame raises TypeError before "
           "anything is set; when a category is frequent, a missing column raises KeyError and a column held "
           "twice ValueError, each naming it, and a target value of a frequent category that is not a number "
           "(a text such as 'Male') raises TypeError naming the column, the value and its row, before any "
           "category is fitted.")
      .def("_check_violations",
           {Param("payload", Arg::pandas_frame()), Param("result_df", Arg::pandas_frame())}, &check,
           "Marks the payload rows whose target value is an outlier of its category's distribution.\n"
           "payload: the complete payload rows (check_violations drops those with a missing value first).\n"
           "result_df: the caller's result table; rows whose \"scoring_id\" is that of an outlying row get "
           "1 in the column named by the rule's id.\n"
           "A category key stored as text (as every rule read back from JSON holds them) matches the "
           "cells equal to its own text or to the value it stands for, whatever the column's dtype: the "
           "number it is the str() text of (\"1\" and \"1.0\" match 1, 1.0 and True), the truth value "
           "of \"true\" or \"false\" (and so 1 or 0), or JSON's real \"Infinity\", \"-Infinity\" "
           "or \"NaN\" (NaN equals no cell). So on a column of texts \"1\" also matches the text "
           "\"1\", which a learnt key 1 does not. A key of another kind (a rule learnt in this process) "
           "matches the cells == to it (3.0 matches 3; 1.5 matches no int). Only a text key that stands "
           "for no value (\"abc\", \"nan\", \"+1\") raises ValueError, and only on a column of "
           "numbers or truth values; a key whose value no cell can hold matches nothing (\"-1\" on "
           "uint8, \"1.5\" on int64, \"2\" on bool, \"NaN\" on float64). A category not stored is "
           "not checked.\n"
           "Returns the violation info for \"ZKVDD9004E\" with [source, target] as parameters, or {}: a "
           "rule with an empty or missing \"distribution\" (never learnt, read back from its own unlearnt "
           "document, or learnt without a fit) returns {} and leaves result_df unchanged.");
}

}  // namespace orvik::bind::service
