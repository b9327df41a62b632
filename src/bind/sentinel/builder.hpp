// The notebook-facing sentinel builder, split by concept: settings and their validation, the run with
// sentinel training and rule learning, and the archive output. Each part adds its operations to the
// one `SentinelBuilder` class that register_builder_class creates.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"

namespace orvik::bind::sentinel {

namespace py = pybind11;

// The module holds no state of its own: the operations that use its outside names (`FeatureRuleMgr`,
// `AccuracySentinel`) are given the module `m` and read the names from it at every call
// (bind::patchable), as a Python module's imported names are, so a caller that replaces one is heard.
// The libraries the builder's operations use, then FeatureRuleMgr and AccuracySentinel into `m`.
void load_builder_names(py::module_& m);
// Creates SentinelBuilder in `m`; the parts below add its operations.
ClassBuilder register_builder_class(py::module_& m);
void register_builder_settings(ClassBuilder& cls);
void register_builder_run(ClassBuilder& cls, const py::module_& m);
void register_builder_archive(ClassBuilder& cls, const py::module_& m);

// The quality gate's bound `threshold`, read only with the gate on: a real number (TypeError naming
// `name` otherwise), not NaN, which no gap exceeds, so the gate would pass every sentinel, and from 0
// up, since the gap between two accuracies is never negative and a negative bound would fail every
// sentinel (ValueError naming `name` and the range).
void require_gate_threshold(py::handle threshold, const char* name);

}  // namespace orvik::bind::sentinel
