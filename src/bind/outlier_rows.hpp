// Calls of the outside outlier test on the payload cells of the spread rules.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace orvik::bind {

namespace py = pybind11;

// Calls `test(cells[row], descriptor())` for each row of `rows`, in that order, and appends to `out` the
// rows whose result is true. `descriptor` is asked afresh for every call.
template <typename DescriptorFn>
void outlier_rows(py::handle test, const py::array& cells, const std::vector<std::int64_t>& rows,
                  DescriptorFn&& descriptor, std::vector<std::int64_t>& out) {
  const char* data = static_cast<const char*>(cells.data());
  const std::ptrdiff_t stride = cells.strides(0);
  for (std::int64_t row : rows) {
    py::object d = descriptor();
    PyObject* args[2] = {*reinterpret_cast<PyObject* const*>(data + row * stride), d.ptr()};
    py::object result = py::reinterpret_steal<py::object>(PyObject_Vectorcall(test.ptr(), args, 2, nullptr));
    if (!result) throw py::error_already_set();
    const int truth = PyObject_IsTrue(result.ptr());
    if (truth < 0) throw py::error_already_set();
    if (truth) out.push_back(row);
  }
}

}  // namespace orvik::bind
