// The notebook-facing sentinel builder, split by concept: settings and their validation, the run with
// sentinel training and rule learning, and the archive output. Each part adds its operations to the
// one `SentinelBuilder` class that the module file creates.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"

namespace orvik::bind::sentinel {

namespace py = pybind11;

// The module holds no state of its own: the operations that use its outside names (`FeatureRuleMgr`,
// `AccuracySentinel`) are given the module `m` and read the names from it at every call
// (bind::patchable), as a Python module's imported names are, so a caller that replaces one is heard.
void register_builder_settings(ClassBuilder& cls);
void register_builder_run(ClassBuilder& cls, const py::module_& m);
void register_builder_archive(ClassBuilder& cls, const py::module_& m);

}  // namespace orvik::bind::sentinel
