// What each of the three service rule modules imports, beside the class that bind/rule_class.hpp
// builds: its base class, name and kind, the names a Python rule module would import, and the outside
// distribution utilities of the spread rules.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "bind/arguments.hpp"
#include "bind/module_state.hpp"
#include "bind/rule_class.hpp"
#include "bind/rule_state.hpp"
#include "bind/service/rule_kinds.hpp"

namespace orvik::bind::service {

namespace py = pybind11;

// Resolves the base class and the name and kind members of the rule `kind`, and offers pd, DataColumn,
// ConstraintKind, ConstraintName and FeatureRule on `m`, as the modules a rule imports would.
RuleClass load_service_rule(py::module_& m, const RuleKind& kind);

// The state of a spread rule module: its rule class, and the module itself, whose outside distribution
// utilities callers may replace (see export_distribution_utilities).
struct SpreadRuleState {
  py::module_ module;
  RuleClass rule;

  // The module's utility `name` as it is now.
  py::object utility(const char* name) const { return patchable(module, name); }
};

// The declaration of an argument that takes a column's statistics: a service column object, which
// belongs to the deployment and is read by the attributes `read` alone, whatever its class (the
// project's DataColumn, the caller's own). An object without them, one whose attribute is a method (a
// pandas Series' value_counts), or the column itself is refused naming the argument and
// DataColumn.from_series; so is one whose `name` (read by every rule) is no text.
Arg column_object_arg(std::initializer_list<const char*> read);

// The outside distribution utilities of the spread rules. Callers may replace them on the module, so
// the rules read them with patchable at every call.
void export_distribution_utilities(py::module_& m);

}  // namespace orvik::bind::service
