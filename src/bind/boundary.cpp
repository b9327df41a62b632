#include "bind/boundary.hpp"

namespace orvik::bind {

void raise(py::handle type, py::handle message) {
  PyErr_SetObject(type.ptr(), message.ptr());
  throw py::error_already_set();
}

void raise_while_handling(py::handle type, py::handle message, const py::error_already_set& caught) {
  PyObject *saved_type, *saved_value, *saved_tb;
  PyErr_GetExcInfo(&saved_type, &saved_value, &saved_tb);
  PyErr_SetExcInfo(caught.type().inc_ref().ptr(), caught.value().inc_ref().ptr(),
                   caught.trace().inc_ref().ptr());
  PyErr_SetObject(type.ptr(), message.ptr());
  PyErr_SetExcInfo(saved_type, saved_value, saved_tb);
  throw py::error_already_set();
}

std::pair<py::object, py::object> unpack_pair(py::handle value) {
  PyObject* it = PyObject_GetIter(value.ptr());
  if (it == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                   Py_TYPE(value.ptr())->tp_name);
    }
    throw py::error_already_set();
  }
  py::object iter = py::reinterpret_steal<py::object>(it);
  py::object items[2];
  for (int k = 0; k < 2; ++k) {
    PyObject* item = PyIter_Next(it);
    if (item == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", k);
      throw py::error_already_set();
    }
    items[k] = py::reinterpret_steal<py::object>(item);
  }
  PyObject* extra = PyIter_Next(it);
  if (extra != nullptr) {
    Py_DECREF(extra);
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    throw py::error_already_set();
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return {std::move(items[0]), std::move(items[1])};
}

py::object one_column(py::handle frame, py::handle label, const char* what) {
  if (PyObject_Hash(label.ptr()) == -1) {
    // A list or mapping would select several columns, or none.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "A column name of the %s must be a single label, got %.200s: %R", what,
                 Py_TYPE(label.ptr())->tp_name, label.ptr());
    throw py::error_already_set();
  }
  py::object column = frame[label];
  if (py::hasattr(column, "ndim") && column.attr("ndim").cast<int>() == 1) return column;
  py::object shape = py::getattr(column, "shape", py::none());
  py::object count = !shape.is_none() && py::len(shape) == 2 ? py::object(shape[py::int_(1)])
                                                             : py::object(py::str("several"));
  py::str text = py::str("The {} has {} columns named {!r}; a rule reads exactly one column per name.")
                     .format(what, count, label);
  PyErr_SetObject(PyExc_ValueError, text.ptr());
  throw py::error_already_set();
}

}  // namespace orvik::bind
