// Python's own rules that the runtime indirect-bias bindings need beyond the boundary toolkit.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "bind/boundary.hpp"

namespace orvik::bind::fairness {

namespace py = pybind11;

// Unpacks an iterable into exactly `n` items, with the runtime's errors otherwise.
std::vector<py::object> unpack(py::handle iterable, std::size_t n);
// round(x, places) of the runtime.
py::object py_round(py::handle x, int places);
// mapping.get(key): None when absent; objects without get raise AttributeError.
inline py::object get(py::handle mapping, const char* key) { return mapping.attr("get")(key); }
// Removes the first element equal to `item` from `items` when it is there.
void remove_first(py::list& items, py::handle item);

}  // namespace orvik::bind::fairness
