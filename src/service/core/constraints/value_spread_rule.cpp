// Service rule of the value distribution of one numeric column, learnt from an in-memory table.
#include <cstdint>
#include <numeric>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"
#include "bind/service/outlier_rows.hpp"
#include "bind/service/payload_rows.hpp"
#include "bind/service/rule_names.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;

namespace {

using State = bind::service::SpreadRuleState;
State& state() { return bind::module_state<State>(); }

py::object outside(const char* name) { return state().utility(name); }

void learn(py::object self, py::object column, py::object training_data) {
  py::object name = column.attr("name");
  self.attr("columns") = py::list(py::make_tuple(name));
  py::object values = training_data[name].attr("dropna")();
  if (py::len(values) == 0) return;
  py::object kept = outside("remove_outliers")(values, column.attr("percentiles"));
  py::object distribution = outside("get_best_distribution")(kept);
  self.attr("distribution") = distribution;
  if (distribution.is_none()) return;
  self.attr("content")["distribution"] = distribution;
  self.attr("constraint_learned") = true;
}

py::object check(py::object self, py::object payload, py::object result_df) {
  py::object columns = self.attr("columns");
  py::object values = bind::one_column(payload, columns[py::int_(0)], "payload");
  const bind::Column<PyObject*> cells = bind::service::column_objects(values);
  std::vector<std::int64_t> rows(cells.size());
  std::iota(rows.begin(), rows.end(), std::int64_t{0});
  py::object content_get = self.attr("content").attr("get");
  std::vector<std::int64_t> outliers;
  bind::service::outlier_rows(
      outside("is_distribution_outlier"), cells, rows, [&] { return content_get("distribution"); }, outliers);
  if (outliers.empty()) return py::dict();
  // Both id columns are selected before a row is marked, so a table holding a name twice marks nothing.
  py::object scoring = bind::one_column(payload, py::str("scoring_id"), "payload");
  py::object result_scoring = bind::one_column(result_df, py::str("scoring_id"), "result table");
  // Rows are taken by position, so repeated index labels in the payload lose no marks.
  bind::service::mark_scoring_rows(result_df, result_scoring, scoring, outliers, self.attr("id"));
  return self.attr("get_violation_info")("ZKVDD9002E", columns);
}

}  // namespace

PYBIND11_MODULE(value_spread_rule, m) {
  m.doc() = "Service rule of the value distribution of one numeric column.";
  py::module_ constants = py::module_::import("service.core.constraints.constants");
  State& s = state();
  s.module = m;
  s.rule = bind::load_rule_class("service.core.constraints.feature_rule",
                                 "service.core.constraints.constants", "VALUE_SPREAD_RULE", "SINGLE_COLUMN");
  bind::service::export_rule_names(m, s.rule);
  bind::service::export_distribution_utilities(m);

  bind::ClassBuilder(m, "ValueSpreadRule",
                     "The best-fitting distribution of a numeric column; payload values that are outliers "
                     "of it violate the rule.",
                     py::make_tuple(s.rule.base))
      .def("__init__", {},
           [](py::object self) {
             bind::start_rule(self, state().rule);
             self.attr("distribution") = py::dict();
           })
      .def("learn_constraints", {"column", "training_data"}, &learn,
           "Learns the distribution of the column's values (statistics with `name` and `percentiles`) "
           "from the training table.")
      .def("_check_violations", {"payload", "result_df"}, &check,
           "Marks the payload rows whose value is an outlier in `result_df` and returns the violation info, "
           "or {}.")
      .def(
          "to_json", {}, [](py::object self) { return bind::rule_envelope(self); },
          "The serialised rule: name, id, kind, columns and content (the rule's own objects).")
      .def(
          "from_json", {"json_obj"},
          [](py::object self, py::object json_obj) {
            state().rule.base.attr("from_json")(self, json_obj);
            self.attr("distribution") = self.attr("content").attr("get")("distribution");
          },
          "Restores the rule from its serialised form.");
}
