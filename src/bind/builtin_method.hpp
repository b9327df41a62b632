// Methods that Python calls as built-in methods (like list.append): no Python frame and no pybind11
// argument conversion between the caller and the C++ body. For the calls a service makes once per
// request, where those two cost more than the body itself. Every other method comes from the class
// builder (bind/class_builder.hpp), which is the form to use unless a call is that hot.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <exception>
#include <initializer_list>
#include <new>

namespace orvik::bind {

namespace py = pybind11;

// The C++ body of a built-in method: the instance and the arguments as Python passed them
// (`nargs` positional ones in `args`, then one per name in the tuple `kwnames`, which may be null).
using MethodBody = py::object (*)(py::handle self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames);

// Sets SystemError(what) as the pending Python error: a C++ error that no Python error stands for.
void set_internal_error(const char* what);

// The C entry for a body: its result as a new reference, or null with the Python error set.
template <MethodBody Body>
PyObject* builtin_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    return Body(self, args, nargs, kwnames).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    set_internal_error(e.what());
  }
  return nullptr;
}

// Places the built-in method `def` (METH_FASTCALL | METH_KEYWORDS, static storage) in `cls`. Its doc
// starts with the signature line "name($self, a, b=default)\n--\n\n", which `inspect.signature` and
// `help()` read.
void add_builtin_method(py::handle cls, PyMethodDef& def);

// Binds the arguments of a call to `qualname(self, names...)` into `slots` (one per name, in order)
// as Python binds them to a function's parameters; slots a call leaves out keep what they held (null,
// or a default the caller put there). A parameter without a default whose slot stays null, an unknown
// keyword, a parameter given twice or too many positional arguments raise Python's own TypeError.
void bind_arguments(const char* qualname, std::initializer_list<const char*> names, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);

}  // namespace orvik::bind
