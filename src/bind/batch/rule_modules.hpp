// The batch rule modules' parts: each module file calls its register_* while it loads.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik::bind::batch {

namespace py = pybind11;

void register_bounded_span(py::module_& m);
void register_column(py::module_& m);
void register_entity(py::module_& m);
void register_feature_rule(py::module_& m);
void register_grouped_band_rule(py::module_& m);
void register_label_share_rule(py::module_& m);
void register_pair_cooccurrence_rule(py::module_& m);
void register_value_band_rule(py::module_& m);
void register_constraint_utils(py::module_& m);
void register_constants(py::module_& m);

}  // namespace orvik::bind::batch
