// How an extension module holds the Python objects it uses.
//
// Objects that a module only uses (library modules, classes, functions, enumeration members) are
// resolved once while the module loads, into the module's own `State` struct reached with
// `module_state<State>()`. A name that callers may replace on the module after it loaded (an outside
// function that a deployment or a test patches there) is instead a module attribute, read with
// `patchable(module, name)` at every call.
#pragma once

#include <pybind11/pybind11.h>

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

}  // namespace orvik::bind
