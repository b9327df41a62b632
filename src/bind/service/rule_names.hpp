// Names that the service rule modules offer beside their classes, as the modules they import would.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/module_state.hpp"
#include "bind/rule_state.hpp"

namespace orvik::bind::service {

namespace py = pybind11;

// pd, DataColumn, ConstraintKind, ConstraintName and FeatureRule (the base of `rule`).
inline void export_rule_names(py::module_& m, const RuleClass& rule) {
  py::module_ constants = py::module_::import("service.core.constraints.constants");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("DataColumn") = py::module_::import("service.core.constraints.column").attr("DataColumn");
  m.attr("ConstraintKind") = constants.attr("ConstraintKind");
  m.attr("ConstraintName") = constants.attr("ConstraintName");
  m.attr("FeatureRule") = rule.base;
}

// The state of a spread rule module: its rule class, and the module itself, whose outside distribution
// utilities callers may replace (see export_distribution_utilities).
struct SpreadRuleState {
  py::module_ module;
  RuleClass rule;

  // The module's utility `name` as it is now.
  py::object utility(const char* name) const { return patchable(module, name); }
};

// The outside distribution utilities of the spread rules. Callers may replace them on the module, so
// the rules read them with bind::patchable at every call.
inline void export_distribution_utilities(py::module_& m) {
  py::module_ util = py::module_::import("service.core.constraints.util");
  for (const char* fn : {"get_best_distribution", "is_distribution_outlier", "remove_outliers"}) {
    m.attr(fn) = util.attr(fn);
  }
}

}  // namespace orvik::bind::service
