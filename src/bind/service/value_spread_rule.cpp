// Service rule of the value distribution of one numeric column, learnt from an in-memory table.
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "bind/arguments.hpp"
#include "bind/boundary.hpp"
#include "bind/column_checks.hpp"
#include "bind/rule_document.hpp"
#include "bind/service/category_cells.hpp"
#include "bind/service/modules.hpp"
#include "bind/service/outlier_rows.hpp"
#include "bind/service/payload_rows.hpp"
#include "bind/service/rule_imports.hpp"

namespace orvik::bind::service {

namespace {

using State = SpreadRuleState;
// The module's single SpreadRuleState. register_value_spread_rule fills it before defining the
// class, and learn and check read the module and the rule class through it.
State& state() { return module_state<State>(); }

// The utility is looked up on the module at every call rather than held, so a caller's replacement
// of, say, remove_outliers takes effect on the next learn or check.
py::object outside(const char* name) { return state().utility(name); }

// Sets columns, distribution, content and constraint_learned on self, in that order. An all-null
// column, or a fit that returns None, returns early and leaves the rule unlearnt.
void learn(py::object self, py::object column, py::object training_data) {
  py::object name = column.attr("name");
  // columns is set before the table is read, so a missing or doubled column still leaves the rule
  // naming its column.
  self.attr("columns") = py::list(py::make_tuple(name));
  // A name the table holds twice would be learnt from every column of that name at once.
  py::object values =
      one_column(training_data, name, {"training table", "the column to learn"}).attr("dropna")();
  // With no non-null values, nothing is fitted: distribution keeps its starting empty dict and
  // constraint_learned is left as it was.
  if (py::len(values) == 0) return;
  // ValueError, as the utilities' float conversion raises it.
  require_number_cells(values, name, "training table", PyExc_ValueError);
  // The column's percentiles are handed to remove_outliers unchanged, and only the values it keeps
  // reach the fit.
  py::object kept = outside("remove_outliers")(values, column.attr("percentiles"));
  py::object distribution = outside("get_best_distribution")(kept);
  // distribution is set even when it is None, so a failed fit replaces the starting empty dict
  // while content gains no "distribution" key.
  self.attr("distribution") = distribution;
  if (distribution.is_none()) return;
  self.attr("content")["distribution"] = distribution;
  self.attr("constraint_learned") = true;
}

// Returns {} when the rule learnt nothing or no row is an outlier. Otherwise it marks the outlying
// rows in result_df and returns the violation info for the rule's one column.
py::object check(py::object self, py::object payload, py::object result_df) {
  if (!content_to_check(self, {"distribution"})) {
    // A rule that learnt nothing has its column and checks nothing. One never learnt nor loaded has no
    // column to read: answering {} would report an unchecked payload as a clean one, and reading its
    // first column has always raised IndexError there, so the type stays.
    if (names_no_column(self)) {
      raise(PyExc_IndexError, "The " + rule_label(self) +
                                  " has no column to check: it was never learnt, nor loaded from a stored "
                                  "rule that names its column. Learn it with learn_constraints(), or load "
                                  "such a rule with from_json(), first.");
    }
    return py::dict();
  }
  py::object columns = self.attr("columns");
  // columns[0] is the single column that learn stored; one_column refuses a payload that lacks it
  // or holds it twice.
  py::object values = one_column(payload, columns[py::int_(0)], rule_column_use("payload", self));
  const Column<PyObject*> cells = column_objects(values);
  // The rows are every position from 0 to n-1, so every cell is tested and outliers come back as
  // positions; a five-row payload tests rows 0 to 4.
  std::vector<std::int64_t> rows(cells.size());
  std::iota(rows.begin(), rows.end(), std::int64_t{0});
  // get is bound once, and the lambda below hands outlier_rows the content's distribution when it
  // asks for it.
  py::object content_get = self.attr("content").attr("get");
  std::vector<std::int64_t> outliers;
  outlier_rows(
      outside("is_distribution_outlier"), cells, rows, [&] { return content_get("distribution"); }, outliers,
      [&](py::handle cell, py::handle descriptor, const py::error_already_set& e) {
        const std::string text = refused_test_text(rule_label(self), cell, columns[py::int_(0)],
                                                   "its content key \"distribution\"", descriptor, e);
        raise_from(e.matches(PyExc_TypeError) ? PyExc_TypeError : PyExc_ValueError, text.c_str(), e.value());
      });
  // With no outlier, neither id column is selected and result_df is left untouched.
  if (outliers.empty()) return py::dict();
  // Both id columns are selected before a row is marked, so a table holding a name twice marks nothing.
  py::object scoring = one_column(payload, py::str("scoring_id"), rule_column_use("payload", self));
  py::object result_scoring =
      one_column(result_df, py::str("scoring_id"), rule_column_use("result table", self));
  // Rows are taken by position, so repeated index labels in the payload lose no marks.
  mark_scoring_rows(result_df, result_scoring, scoring, outliers, self);
  // The violation's parameters are the rule's columns list, which holds the one column name.
  return self.attr("get_violation_info")("ZKVDD9002E", columns);
}

// The one field beyond the base's is distribution: the constructor starts it as an empty dict, and
// from_json restores it from the content key of the same name. With the defaults, from_json takes
// any object that has get.
const RuleLayout kLayout{
    kValueSpreadRule,
    "The best-fitting distribution of one numeric column; a payload value that is an outlier of it "
    "violates the rule (code \"ZKVDD9002E\").\n"
    "The fit and the outlier test are the module's get_best_distribution, remove_outliers and "
    "is_distribution_outlier, read at each call so callers may replace them.",
    "A new, unlearnt rule: name VALUE_SPREAD_RULE, kind SINGLE_COLUMN, distribution an empty dict.",
    {{"distribution", "distribution", RuleField::Start::kEmptyDict}},
};

}  // namespace

// The module state is filled before the class is defined, since learn and check read it. The
// distribution utilities are put on the module before any call can look them up.
void register_value_spread_rule(py::module_& m) {
  State& s = state();
  s.module = m;
  s.rule = load_service_rule(m, kValueSpreadRule);
  export_distribution_utilities(m);

  // Only name and percentiles are read from the column object, and both are checked before learn
  // runs.
  define_rule_class(m, s.rule, kLayout)
      .def(
          "learn_constraints",
          {Param("column", column_object_arg({"name", "percentiles"})),
           Param("training_data", Arg::pandas_frame())},
          &learn,
          "Learns the distribution of one numeric training column; learnt when a distribution fits.\n"
          "column: the column's statistics: any object whose attributes name and percentiles hold them "
          "(a DataColumn, a types.SimpleNamespace or a dataclass of the caller's; its value_counts is not "
          "read and may be None); the percentiles are handed to remove_outliers as they are. Anything else "
          "(an object without one of the two, or whose attribute is a method; the column itself, a frame, "
          "None, a name) raises TypeError naming the argument and DataColumn.from_series, before anything "
          "is set.\n"
          "A name that is no str (a number from a frame's integer column labels, None, bytes; NumPy's "
          "str_ is one) raises TypeError naming the argument and the fix, frame.columns = "
          "frame.columns.astype(str), before anything is set: the rule stores the name in its document, "
          "which takes only a text.\n"
          "training_data: the training table, a pandas frame holding the column once; nulls are left out. "
          "Another kind of frame raises TypeError before anything is set; a missing column raises KeyError "
          "and a column held twice ValueError, each naming it, after `columns` is set. A value that is not a "
          "number (a text such as 'Male') raises ValueError naming the column, the value and its row, after "
          "`columns` is set and before the distribution utilities are called.")
      .def("_check_violations",
           {Param("payload", Arg::pandas_frame()), Param("result_df", Arg::pandas_frame())}, &check,
           "Marks the payload rows whose value is an outlier of the learnt distribution.\n"
           "payload: the complete payload rows (check_violations drops those with a missing value first).\n"
           "result_df: the caller's result table; rows whose \"scoring_id\" is that of an outlying row get "
           "1 in the column named by the rule's id.\n"
           "Returns the violation info for \"ZKVDD9002E\" with [column] as parameters, or {}. A rule never "
           "learnt nor loaded (no column; also one read back from its own unlearnt document) raises "
           "IndexError naming it; one that learnt nothing (an empty content beside its column) returns {}.");
}

}  // namespace orvik::bind::service
