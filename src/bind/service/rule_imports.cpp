#include "bind/service/rule_imports.hpp"

namespace orvik::bind::service {

RuleClass load_service_rule(py::module_& m, const RuleKind& kind) {
  RuleClass rule = load_rule_class(kFeatureRuleModule, kConstantsModule, kind);
  py::module_ constants = py::module_::import(kConstantsModule);
  m.attr("pd") = py::module_::import("pandas");
  m.attr("DataColumn") = py::module_::import("service.core.constraints.column").attr("DataColumn");
  m.attr("ConstraintKind") = constants.attr("ConstraintKind");
  m.attr("ConstraintName") = constants.attr("ConstraintName");
  m.attr("FeatureRule") = rule.base;
  return rule;
}

Arg column_object_arg(std::initializer_list<const char*> read) {
  // The rule stores the name in its document, whose reader takes a column name only as a text: what a
  // rule learns, it reads back.
  return Arg::attributes(read, "build it from the column with DataColumn.from_series(frame['name']).")
      .text_attribute("name",
                      "column names are stored as texts. Convert the frame's column names first, "
                      "frame.columns = frame.columns.astype(str), and build it from the column with "
                      "DataColumn.from_series(frame['name']).");
}

void export_distribution_utilities(py::module_& m) {
  py::module_ util = py::module_::import("service.core.constraints.util");
  for (const char* fn : {"get_best_distribution", "is_distribution_outlier", "remove_outliers"}) {
    m.attr(fn) = util.attr(fn);
  }
}

}  // namespace orvik::bind::service
