// Small helpers that every extension module shares: argument checks, loggers, clock text and the
// conversion of NumPy scalars into plain Python numbers.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

namespace orvik::bind {

namespace py = pybind11;

// Raises TypeError "Argument '<name>' has incorrect type (expected <type>, got <type>)" unless `value`
// is exactly of `expected` (no subclass, no None; so a bool is never an int).
void require_type(py::handle value, const char* arg_name, PyTypeObject* expected);
inline void require_list(py::handle v, const char* name) { require_type(v, name, &PyList_Type); }
inline void require_dict(py::handle v, const char* name) { require_type(v, name, &PyDict_Type); }
inline void require_str(py::handle v, const char* name) { require_type(v, name, &PyUnicode_Type); }
inline void require_int(py::handle v, const char* name) { require_type(v, name, &PyLong_Type); }

// Converts an argument declared as a real number the way the runtime does (float(value)).
double to_real(py::handle value);

// Raises the bare NotImplementedError (the type, without a message).
[[noreturn]] void raise_not_implemented();

// logging.getLogger(<dotted module name>); no handlers are configured.
py::object module_logger(const py::module_& module);

// datetime.datetime.now().isoformat(): the local time as ISO 8601 text.
py::str local_time_iso();

// A NumPy scalar becomes the plain Python number with the same value; anything else is returned as is.
py::object to_plain(py::handle value);

// A new text of a random version-4 UUID.
py::str uuid4_text();

// Cached module import; safe to call from any thread holding the GIL.
py::module_ import_cached(const char* name);

}  // namespace orvik::bind
