/*
 * Helpers that raise a Python error from C++, chaining it to a caught one or building it from a
 * type.
 */
#include "bind/security/security.hpp"

namespace orvik::bind::security {

void raise_in_place_of(const py::error_already_set& caught, PyObject* type, const char* text) {
  raise_while_handling(type, py::str(text), caught);
}

// Calls `type` with `args`; a result that is no exception instance becomes the TypeError a Python
// raise gives.
void raise_instance(py::handle type, const py::tuple& args) {
  py::object error = owned(PyObject_Call(type.ptr(), args.ptr(), nullptr));
  if (!PyExceptionInstance_Check(error.ptr()))
    raise_text(PyExc_TypeError, "exceptions must derive from BaseException");
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

}  // namespace orvik::bind::security
