/*
 * Supports the built-in methods of builtin_method.hpp. It turns a C++ error into a pending Python
 * SystemError, installs a method descriptor on a class, and binds fast-call arguments into one
 * slot per parameter with Python's own TypeError wording. The messages count self, so each count
 * shown is one more than the names given.
 */
#include "bind/builtin_method.hpp"

#include <string>

#include "bind/boundary.hpp"

namespace orvik::bind {

void set_internal_error(const char* what) {
  try {
    // The error raise throws is caught and restored, making it the pending error a C entry must
    // leave before it returns null.
    raise(PyExc_SystemError, what);
  } catch (py::error_already_set& e) {
    e.restore();
  }
}

void add_builtin_method(py::handle cls, PyMethodDef& def) {
  // The descriptor points at def itself, which is why def needs static storage.
  py::object method = owned(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &def));
  checked(PyObject_SetAttrString(cls.ptr(), def.ml_name, method.ptr()));
}

void bind_arguments(const char* qualname, std::initializer_list<const char*> names, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
  const auto count = static_cast<Py_ssize_t>(names.size());
  if (nargs > count) {
    // required counts only the leading null slots. For names {a, b} with b preset to a default,
    // required is 1 and the text is "from 2 to 3 positional arguments", so 3 positional arguments
    // give "takes from 2 to 3 positional arguments but 4 were given".
    Py_ssize_t required = 0;
    while (required < count && slots[required] == nullptr) ++required;
    const std::string takes =
        required == count
            ? std::to_string(count + 1) + (count == 0 ? " positional argument" : " positional arguments")
            : "from " + std::to_string(required + 1) + " to " + std::to_string(count + 1) +
                  " positional arguments";
    raise(PyExc_TypeError, py::str("{}() takes {} but {} were given").format(qualname, takes, nargs + 1));
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  // Keyword values sit in args after the nargs positional ones, in kwnames order, which is why the
  // value for keyword k is args[nargs + k].
  const Py_ssize_t n_keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < n_keywords; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t at = 0;
    // A linear search by ASCII comparison: at ends at count for an unknown keyword, and an index
    // below nargs means that slot was already filled by position.
    for (const char* name : names) {
      if (PyUnicode_CompareWithASCIIString(keyword, name) == 0) break;
      ++at;
    }
    if (at == count) {
      raise(PyExc_TypeError,
            py::str("{}() got an unexpected keyword argument '{}'").format(qualname, py::handle(keyword)));
    }
    if (at < nargs) {
      raise(PyExc_TypeError,
            py::str("{}() got multiple values for argument '{}'").format(qualname, py::handle(keyword)));
    }
    slots[at] = args[nargs + k];
  }
  // A slot still null after positional and keyword binding had no default placed by the caller, so
  // the first such name is reported as missing.
  Py_ssize_t at = 0;
  for (const char* name : names) {
    if (slots[at++] == nullptr) {
      raise(PyExc_TypeError,
            py::str("{}() missing 1 required positional argument: '{}'").format(qualname, name));
    }
  }
}

}  // namespace orvik::bind
