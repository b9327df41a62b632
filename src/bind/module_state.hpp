// How an extension module holds the Python objects it uses, one way for each kind of name:
//
// - What a module uses on its calls (its library modules' functions and classes, its own classes,
//   enumeration members, builtins functions, the standard library) is resolved once while the module
//   loads, into the module's own `State` struct reached with `module_state<State>()`. A built-in type is
//   no look-up at all: `builtin_type(PyUnicode_Type)` (bind/boundary.hpp).
// - A name of a guarded import (one that may fail while the module loads, such as Spark's where Spark
//   is absent) is taken into the state with `loaded` (null when the import failed) and read with
//   `bound_name`, which raises Python's NameError at the use, as the module's own code would.
// - A library the module loads lazily on purpose (Spark, scikit-learn, SciPy, or a sibling module that
//   only one operation needs), and whatever a helper shared by several modules (no load step of its
//   own) or the toolkit itself needs, is reached with `cached_attr(module, name)` (bind/boundary.hpp):
//   imported on first use, then held for the life of the process.
// - A name that callers may replace on the module after it loaded (an outside function that a
//   deployment or a test patches there) is a module attribute, read with `patchable(module, name)` at
//   every call.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "bind/boundary.hpp"

namespace orvik::bind {

namespace py = pybind11;

// The module's state, created on first use. It is never freed, so no Python object is released by a
// C++ static destructor after the interpreter has gone. Each module declares its own State type (in an
// unnamed namespace), so every module has its own instance.
template <typename State>
State& module_state() {
  static State* state = new State();
  return *state;
}

// The module attribute `name` as it is now, after any replacement by a caller.
inline py::object patchable(const py::module_& module, const char* name) { return module.attr(name); }

// The module attribute `name` as bound while the module loads; null when the module does not hold it
// (its guarded import failed).
inline py::object loaded(const py::module_& module, const char* name) {
  std::optional<py::object> value = attr_or_absent(module, py::str(name));
  return value ? std::move(*value) : py::object();
}

// A name taken with `loaded`, or Python's NameError "name '<name>' is not defined" when its guarded
// import failed (`value` null).
inline py::object bound_name(const py::object& value, const char* name) {
  if (!value) raise(PyExc_NameError, "name '" + std::string(name) + "' is not defined");
  return value;
}

}  // namespace orvik::bind
