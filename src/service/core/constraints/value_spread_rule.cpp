// Service rule of the value distribution of one numeric column, learnt from an in-memory table.
#include <cstdint>
#include <vector>

#include "bind/class_builder.hpp"
#include "bind/outlier_rows.hpp"
#include "bind/payload_rows.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;

namespace {

void learn(const py::module_& m, py::object self, py::object column, py::object training_data) {
  py::object name = column.attr("name");
  self.attr("columns") = py::list(py::make_tuple(name));
  py::object values = training_data[name].attr("dropna")();
  if (py::len(values) == 0) return;
  py::object kept = m.attr("remove_outliers")(values, column.attr("percentiles"));
  py::object distribution = m.attr("get_best_distribution")(kept);
  self.attr("distribution") = distribution;
  if (distribution.is_none()) return;
  self.attr("content")["distribution"] = distribution;
  self.attr("constraint_learned") = true;
}

py::object check(const py::module_& m, py::object self, py::object payload, py::object result_df) {
  py::object columns = self.attr("columns");
  py::object values = payload[columns[py::int_(0)]];
  py::array cells = bind::column_objects(values);
  std::vector<std::int64_t> rows(static_cast<std::size_t>(cells.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::int64_t>(i);
  py::object content_get = self.attr("content").attr("get");
  std::vector<std::int64_t> outliers;
  bind::outlier_rows(
      m.attr("is_distribution_outlier"), cells, rows, [&] { return content_get("distribution"); }, outliers);
  if (outliers.empty()) return py::dict();
  // Rows are taken by position, so repeated index labels in the payload lose no marks.
  py::object scoring = payload["scoring_id"];
  bind::mark_scoring_rows(result_df, result_df["scoring_id"], scoring, outliers, self.attr("id"));
  return self.attr("get_violation_info")("ZKVDD9002E", columns);
}

}  // namespace

PYBIND11_MODULE(value_spread_rule, m) {
  m.doc() = "Service rule of the value distribution of one numeric column.";
  py::module_ constants = py::module_::import("service.core.constraints.constants");
  py::object base = py::module_::import("service.core.constraints.feature_rule").attr("FeatureRule");
  py::module_ util = py::module_::import("service.core.constraints.util");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("DataColumn") = py::module_::import("service.core.constraints.column").attr("DataColumn");
  m.attr("ConstraintKind") = constants.attr("ConstraintKind");
  m.attr("ConstraintName") = constants.attr("ConstraintName");
  m.attr("FeatureRule") = base;
  // Looked up in this module at every call, as the names a module imports are.
  for (const char* fn : {"get_best_distribution", "is_distribution_outlier", "remove_outliers"}) {
    m.attr(fn) = util.attr(fn);
  }
  py::object name = constants.attr("ConstraintName").attr("VALUE_SPREAD_RULE");
  py::object kind = constants.attr("ConstraintKind").attr("SINGLE_COLUMN");

  bind::ClassBuilder(m, "ValueSpreadRule", py::make_tuple(base),
                     "The best-fitting distribution of a numeric column; payload values that are outliers "
                     "of it violate the rule.")
      .def_with_signature("__init__", {"self"},
                          [base, name, kind](py::object self) {
                            base.attr("__init__")(self, name, kind);
                            self.attr("distribution") = py::dict();
                          })
      .def(
          "learn_constraints",
          [m](py::object self, py::object column, py::object training_data) {
            learn(m, self, column, training_data);
          },
          py::arg("column"), py::arg("training_data"),
          "Learns the distribution of the column's values (statistics `name` and `percentiles`).")
      .def(
          "_check_violations",
          [m](py::object self, py::object payload, py::object result_df) {
            return check(m, self, payload, result_df);
          },
          py::arg("payload"), py::arg("result_df"),
          "Marks the payload rows whose value is an outlier in `result_df` and returns the violation info, "
          "or {}.")
      .def(
          "to_json", [](py::object self) { return bind::rule_envelope(self); },
          "The serialised rule: name, id, kind, columns and content (the rule's own objects).")
      .def(
          "from_json",
          [base](py::object self, py::object json_obj) {
            base.attr("from_json")(self, json_obj);
            self.attr("distribution") = self.attr("content").attr("get")("distribution");
          },
          py::arg("json_obj"), "Restores the rule from its serialised form.");
}
