/*
 * Holds the checks the array readers run; each returns quietly when the array fits and otherwise
 * raises TypeError or ValueError naming the value and what was found. Also reads a one-dimensional
 * array as Records. read_records checks array, dimensions, element kind and length in that order,
 * so the first mismatch decides the error before any byte pointer is taken.
 */
#include "bind/buffer.hpp"

#include "bind/boundary.hpp"

namespace orvik::bind {

namespace detail {

void require_array(py::handle value, const char* what) {
  if (py::isinstance<py::array>(value)) return;
  raise(PyExc_TypeError,
        py::str("{} must be a NumPy array, got {}").format(what, py::type::of(value).attr("__name__")));
}

void require_ndim(const py::array& a, int ndim, const char* what) {
  if (a.ndim() == ndim) return;
  raise(PyExc_ValueError,
        py::str("{} must be a {}-dimensional array, got shape {}").format(what, ndim, a.attr("shape")));
}

void require_length(const py::array& a, int axis, std::size_t expected, const char* what) {
  // Axis 0 is reported as rows and any other axis as columns: a 1-D array of shape (5,) with 4
  // expected gives "labels must have 4 rows, got shape (5,)".
  if (static_cast<std::size_t>(a.shape(axis)) == expected) return;
  raise(PyExc_ValueError, py::str("{} must have {} {}, got shape {}")
                              .format(what, expected, axis == 0 ? "rows" : "columns", a.attr("shape")));
}

void require_dtype(const py::array& a, const py::dtype& expected, const char* what) {
  if (a.dtype().equal(expected)) return;
  raise(PyExc_TypeError, py::str("{} must be an array of {}, got {}").format(what, expected, a.dtype()));
}

void require_objects(const py::array& a, const char* what) {
  if (a.dtype().kind() == 'O') return;
  raise(PyExc_TypeError, py::str("{} must be an array of objects, got {}").format(what, a.dtype()));
}

void require_records(const py::array& a, const char* what) {
  // This passes only for a non-object dtype without named fields and a C-contiguous buffer, so
  // each element is itemsize plain bytes, one after another.
  if (a.dtype().kind() != 'O' && !a.dtype().has_fields() && (a.flags() & py::array::c_style)) return;
  raise(PyExc_TypeError,
        py::str("{} must be a contiguous array of plain values, got {}").format(what, a.dtype()));
}

void raise_strided(const char* what) {
  raise(PyExc_ValueError, py::str("{} must be a C-contiguous array").format(what));
}

}  // namespace detail

Records read_records(py::handle value, const char* what, std::optional<std::size_t> length) {
  detail::require_array(value, what);
  Records r;
  // r.array holds a reference that keeps the buffer alive while data is in use; because the buffer
  // was checked contiguous, size times itemsize bytes from data cover the whole column.
  r.array = py::reinterpret_borrow<py::array>(value);
  detail::require_ndim(r.array, 1, what);
  detail::require_records(r.array, what);
  if (length) detail::require_length(r.array, 0, *length, what);
  r.data = static_cast<const unsigned char*>(r.array.data());
  r.size = static_cast<std::size_t>(r.array.shape(0));
  r.itemsize = static_cast<std::size_t>(r.array.itemsize());
  return r;
}

}  // namespace orvik::bind
