// Calls of the outside outlier test on the payload cells of the spread rules.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/buffer.hpp"

namespace orvik::bind::service {

namespace py = pybind11;

// Calls `test(cells[row], descriptor())` for each row of `rows`, in that order, and appends to `out` the
// rows whose result is true. `descriptor` is asked afresh for every call. Every row must lie inside
// `cells`; one outside raises IndexError before any call.
template <typename DescriptorFn>
void outlier_rows(py::handle test, const Column<PyObject*>& cells, const std::vector<std::int64_t>& rows,
                  DescriptorFn&& descriptor, std::vector<std::int64_t>& out) {
  for (std::int64_t row : rows) {
    if (row < 0 || static_cast<std::size_t>(row) >= cells.size()) {
      raise(PyExc_IndexError, "row " + std::to_string(row) + " lies outside the " +
                                  std::to_string(cells.size()) + " payload cells");
    }
  }
  for (std::int64_t row : rows) {
    py::object d = descriptor();
    if (truthy(call(test, py::handle(cells[static_cast<std::size_t>(row)]), d))) out.push_back(row);
  }
}

}  // namespace orvik::bind::service
