/*
 * Refuses a pandas column whose cells a service rule cannot use, reading the cells one by one only
 * when the dtype leaves room for a bad one. Category cells must be hashable, and text cells must
 * read as a float. Each check stops at the first bad cell and raises an error naming the table,
 * the column and that cell.
 */
#include "bind/service/category_cells.hpp"

#include <pybind11/numpy.h>

#include <optional>

#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::service {

void require_category_cells(py::handle values, py::handle name, const std::string& table) {
  py::object dtype = values.attr("dtype");
  // Only a NumPy object dtype is scanned; an extension dtype is no py::dtype instance and returns
  // here, along with every fixed-width kind.
  if (!py::isinstance<py::dtype>(dtype) || py::reinterpret_borrow<py::dtype>(dtype).kind() != 'O') return;
  py::object cells = values.attr("to_numpy")();
  for (py::handle cell : cells) {
    // CPython never returns -1 as a real hash, so -1 always means the hash call failed with an
    // error pending.
    if (PyObject_Hash(cell.ptr()) != -1) continue;
    // An error other than TypeError, raised from a cell's own __hash__, is passed on unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    const std::string column = short_repr(name);
    raise(PyExc_TypeError, "The " + table + "'s column " + column + " holds " +
                               std::string(py::str(py::type::handle_of(cell).attr("__name__"))) +
                               " values such as " + short_repr(cell) +
                               ", which cannot be categories: a category is a value that can be hashed (a "
                               "text, a number, a truth value). Convert the cells first, for example with "
                               "frame[" +
                               column + "].astype(str).");
  }
}

void require_number_cells(py::handle values, py::handle name, const std::string& table, py::handle error) {
  py::object dtype = values.attr("dtype");
  if (py::isinstance<py::dtype>(dtype)) {
    const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
    // Numeric, boolean and datetime kinds return at once; only object, unicode and bytes columns
    // can hold a text.
    if (kind != 'O' && kind != 'U' && kind != 'S') return;
  }
  // Extension dtypes (pandas' text, categories of texts) give their cells as objects.
  py::object cells = values.attr("to_numpy")(py::arg("dtype") = py::dtype("O"));
  Py_ssize_t row = 0;
  for (py::handle cell : cells) {
    // The position is kept apart from the cell so the error can look up the row label at that
    // position in the column's index.
    const Py_ssize_t at = row++;
    // Cells that are neither str nor bytes, numbers among them, are left to the numeric steps.
    if (!PyUnicode_Check(cell.ptr()) && !PyBytes_Check(cell.ptr())) continue;
    // float() reads a number's text, as the utilities do.
    if (owned_or_absent(PyFloat_FromString(cell.ptr()), PyExc_ValueError)) continue;
    raise(error,
          "The " + table + "'s column " + short_repr(name) + " holds a value that is not a number: " +
              short_repr(cell) + " in the row labelled " + short_repr(values.attr("index")[py::int_(at)]) +
              ". A spread rule learns the distribution of a column of numbers: learn it on a numeric column, "
              "or replace that value first.");
  }
}

}  // namespace orvik::bind::service
