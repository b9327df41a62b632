#include "bind/security/security.hpp"

namespace orvik::bind::security {

void raise_in_place_of(const py::error_already_set& caught, PyObject* type, const char* text) {
  PyObject* replacement = PyObject_CallFunction(type, "s", text);
  if (replacement == nullptr) throw py::error_already_set();
  PyException_SetContext(replacement, caught.value().inc_ref().ptr());
  PyErr_SetObject(type, replacement);
  Py_DECREF(replacement);
  throw py::error_already_set();
}

void raise_instance(py::handle type, const py::tuple& args) {
  PyObject* error = PyObject_Call(type.ptr(), args.ptr(), nullptr);
  if (error == nullptr) throw py::error_already_set();
  if (!PyExceptionInstance_Check(error)) {
    Py_DECREF(error);
    raise_text(PyExc_TypeError, "exceptions must derive from BaseException");
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
  Py_DECREF(error);
  throw py::error_already_set();
}

}  // namespace orvik::bind::security
