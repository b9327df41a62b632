// Python's own rules at the native boundary: truth, comparison, unpacking, error checks of C-API
// results, and the selection of one payload column. Every module reaches them through this header, so
// the native code answers and fails exactly as the runtime would.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <utility>

namespace orvik::bind {

namespace py = pybind11;

// A new reference returned by a C-API call, or the error that call set raised as a C++ exception:
//   py::object sum = owned(PyNumber_Add(a.ptr(), b.ptr()));
inline py::object owned(PyObject* new_reference) {
  if (new_reference == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(new_reference);
}

// The result of a C-API call that reports an error as a negative number (PyObject_IsTrue,
// PySequence_Contains, PyObject_IsInstance ...), with that error raised.
inline int checked(int status) {
  if (status < 0) throw py::error_already_set();
  return status;
}

// bool(value); errors of __bool__ pass through.
inline bool truthy(py::handle value) { return checked(PyObject_IsTrue(value.ptr())) == 1; }

// `a <op> b` (op is Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT or Py_GE) as the runtime evaluates it, result
// object included (an array or series for element-wise comparisons).
inline py::object compare(py::handle a, py::handle b, int op) {
  return owned(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

// bool(a <op> b).
inline bool compare_true(py::handle a, py::handle b, int op) { return truthy(compare(a, b, op)); }

// `item in container`.
inline bool contains(py::handle container, py::handle item) {
  return checked(PySequence_Contains(container.ptr(), item.ptr())) == 1;
}

// `a, b = value`, with the runtime's own errors for a value that is not iterable or does not hold
// exactly two items.
std::pair<py::object, py::object> unpack_pair(py::handle value);

// Raises `type(message)`.
[[noreturn]] void raise(py::handle type, py::handle message);

// Raises the runtime's base `Exception(message)`, the plain error of messages callers match on.
[[noreturn]] inline void raise_plain(py::handle message) { raise(PyExc_Exception, message); }
[[noreturn]] inline void raise_plain(const char* message) { raise(PyExc_Exception, py::str(message)); }

// Raises `type(message)` the way a `raise` inside an `except` block does: the caught error becomes the
// new error's __context__, and an error the caller is itself handling is left as it was.
[[noreturn]] void raise_while_handling(py::handle type, py::handle message,
                                       const py::error_already_set& caught);

// `frame[label]` when it selects exactly one column (a one-dimensional result). A label that is no
// single name (a list, a mapping) raises TypeError before the frame is asked; a name the frame holds more
// than once raises ValueError "The <what> has <n> columns named <label>; ..."; a missing name raises the
// data library's own error. So nothing is read or marked from a frame of several columns taken for one.
py::object one_column(py::handle frame, py::handle label, const char* what);

}  // namespace orvik::bind
