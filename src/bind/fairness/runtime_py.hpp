// Python's own rules used by the runtime indirect-bias bindings.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace orvik::bind::fairness {

namespace py = pybind11;

// a == b, a < b, a >= b as the runtime answers them.
bool py_eq(py::handle a, py::handle b);
bool py_lt(py::handle a, py::handle b);
bool py_ge(py::handle a, py::handle b);
bool py_gt(py::handle a, py::handle b);
// `item in container`.
bool py_contains(py::handle container, py::handle item);
// Unpacks an iterable into exactly `n` items, with the runtime's errors otherwise.
std::vector<py::object> unpack(py::handle iterable, std::size_t n);
// round(x, places) of the runtime, on a real.
py::object py_round(py::handle x, int places);
// mapping.get(key): None when absent; objects without get raise AttributeError.
inline py::object get(py::handle mapping, const char* key) { return mapping.attr("get")(key); }
// Removes the first element equal to `item` from `items` when it is there.
void remove_first(py::list& items, py::handle item);

}  // namespace orvik::bind::fairness
