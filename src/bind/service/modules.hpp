// What each service constraint module registers; the module files under
// src/service/core/constraints/ call these and nothing else.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik::bind::service {

namespace py = pybind11;

void register_vocabulary(py::module_& m);    // constants: ColumnType, ConstraintKind, ConstraintName
void register_data_column(py::module_& m);   // column: DataColumn
void register_feature_rule(py::module_& m);  // feature_rule: FeatureRule and its message table
void register_pair_cooccurrence_rule(py::module_& m);  // pair_cooccurrence_rule
void register_grouped_spread_rule(py::module_& m);     // grouped_spread_rule
void register_value_spread_rule(py::module_& m);       // value_spread_rule
void register_entry_checks(py::module_& m);  // _entry_checks: the toolkit's checks for Python callers

}  // namespace orvik::bind::service
