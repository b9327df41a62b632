// The toolkit's helpers exposed one by one to Python, so the tests can set their errors and results
// beside Python's own for the same input.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik::bind {

void register_boundary_probe(pybind11::module_& m);

}  // namespace orvik::bind
