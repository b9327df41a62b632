// The runtime indirect-bias analysis: settings, proxy search, group mapping and fairness operations.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik::bind::fairness {

namespace py = pybind11;

void register_proxy_fairness_settings(py::module_& m);
void register_association_scanner(py::module_& m);
void register_band_assigner(py::module_& m);
void register_proxy_fairness_ops(py::module_& m);

}  // namespace orvik::bind::fairness
