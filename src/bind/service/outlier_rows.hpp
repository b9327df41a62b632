// Calls of the outside outlier test on the payload cells of the spread rules.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::service {

namespace py = pybind11;

// Raises IndexError, before any test runs, for a row of `rows` outside `cells`.
inline void require_rows_inside(const Column<PyObject*>& cells, const std::vector<std::int64_t>& rows) {
  for (std::int64_t row : rows) {
    if (row < 0 || static_cast<std::size_t>(row) >= cells.size()) {
      raise(PyExc_IndexError, "row " + std::to_string(row) + " lies outside the " +
                                  std::to_string(cells.size()) + " payload cells");
    }
  }
}

// Calls `test(cells[row], descriptor())` for each row of `rows`, in that order, and appends to `out` the
// rows whose result is true. `descriptor` is asked afresh for every call. Every row must lie inside
// `cells`; one outside raises IndexError before any call.
template <typename DescriptorFn>
void outlier_rows(py::handle test, const Column<PyObject*>& cells, const std::vector<std::int64_t>& rows,
                  DescriptorFn&& descriptor, std::vector<std::int64_t>& out) {
  require_rows_inside(cells, rows);
  for (std::int64_t row : rows) {
    py::object d = descriptor();
    if (truthy(call(test, py::handle(cells[static_cast<std::size_t>(row)]), d))) out.push_back(row);
  }
}

// outlier_rows, with a TypeError or ValueError of the test (a descriptor value of the wrong type, a cell
// it cannot read) raised again, of the same type, by `refuse(cell, descriptor, error)`, which names
// what the rule was testing; the test's own error is its cause.
template <typename DescriptorFn, typename RefuseFn>
void outlier_rows(py::handle test, const Column<PyObject*>& cells, const std::vector<std::int64_t>& rows,
                  DescriptorFn&& descriptor, std::vector<std::int64_t>& out, RefuseFn&& refuse) {
  require_rows_inside(cells, rows);
  for (std::int64_t row : rows) {
    py::object d = descriptor();
    py::handle cell(cells[static_cast<std::size_t>(row)]);
    bool outlying = false;
    try {
      outlying = truthy(call(test, cell, d));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
      refuse(cell, d, e);
    }
    if (outlying) out.push_back(row);
  }
}

// The text of a refused outlier test: "<The rule> could not test the payload value <v> of column <c>
// against <what> = <descriptor>: <error>. ..."
inline std::string refused_test_text(const std::string& rule, py::handle cell, py::handle column,
                                     const std::string& what, py::handle descriptor,
                                     const py::error_already_set& error) {
  // The whole descriptor (up to a length), since the value at fault may lie anywhere in it.
  std::optional<py::object> shown = absent_on(PyExc_Exception, [&] {
    return py::object(py::repr(descriptor).attr("encode")("utf-8", "backslashreplace"));
  });
  std::string text = shown ? std::string(py::bytes(*shown)) : short_repr(descriptor);
  if (text.size() > 300) text = text.substr(0, 297) + "...";
  return "The " + rule + " could not test the payload value " + short_repr(cell) + " of column " +
         short_repr(column) + " against " + what + " = " + text + ": " +
         std::string(py::str(error.value())).substr(0, 300) +
         ". Correct the stored descriptor if one of its values is of the wrong type (a number held as text), "
         "or the payload value if the column holds no number there.";
}

}  // namespace orvik::bind::service
