// The bookkeeping every batch rule class shares: the class itself (derived from FeatureRule), its
// constructor and its serialised form. A rule's own file adds only its learning and its check.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/batch/rule_kinds.hpp"
#include "bind/class_builder.hpp"

namespace orvik::bind::batch {

namespace py = pybind11;

// The class of `kind` in module `m`, with `__init__`, `to_json` and `from_json`:
//   one-column kinds: the base constructor, the base's envelope and restore;
//   two-column kinds: also `source_column` and `target_column` (None until learnt or restored), read
//   back from the content's "source_column" and "target_column"; the grouped band writes them as its
//   "columns", and a rare-pair document without content restores them as None.
// The returned builder takes the rule's own methods.
ClassBuilder rule_class_builder(py::module_& m, RuleKindIndex kind, const char* doc);

}  // namespace orvik::bind::batch
