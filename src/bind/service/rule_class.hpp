// The bookkeeping that the three service rule classes share, defined once: the module names each rule
// module offers beside its class, and the class's constructor, `to_json` and `from_json`. Each rule
// describes its own attributes in a RuleLayout; its file then adds only learning and checking.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/rule_state.hpp"
#include "bind/service/rule_kinds.hpp"

namespace orvik::bind::service {

namespace py = pybind11;

// One attribute of a rule beyond the base's six: the constructor sets it to `start`, and `from_json`
// restores it from the content key `content_key` (None when the content lacks it).
struct RuleField {
  enum class Start { kNone, kEmptyDict, kOrderedDict };
  const char* attribute;
  const char* content_key;
  Start start;
};

struct RuleLayout {
  const RuleKind& kind;
  const char* doc;
  const char* init_doc;
  std::vector<RuleField> fields;  // in the order the constructor sets them
  // "columns" of the serialised rule: the rule's own `columns` list, or a new list of its first two
  // fields (the source and target names).
  bool columns_from_fields = false;
  // `from_json` takes exactly a dict, else any object with `get`.
  bool from_json_dict_only = false;
  // `from_json(json_obj, columns={})`: a second parameter that older callers pass and nothing reads.
  bool from_json_unused_columns = false;
};

// Resolves the base class and the name and kind members of the rule `kind`, and offers pd, DataColumn,
// ConstraintKind, ConstraintName and FeatureRule on `m`, as the modules a rule imports would.
RuleClass load_service_rule(py::module_& m, const RuleKind& kind);

// The rule class of `layout`, derived from `rule.base`, with its constructor, `to_json` and
// `from_json`; `from_json_note`, when given, ends the docstring of `from_json`. `rule` and `layout` must
// outlive the module (module state and static storage).
ClassBuilder define_rule_class(py::module_& m, const RuleClass& rule, const RuleLayout& layout,
                               const char* from_json_note = nullptr);

// The state of a spread rule module: its rule class, and the module itself, whose outside distribution
// utilities callers may replace (see export_distribution_utilities).
struct SpreadRuleState {
  py::module_ module;
  RuleClass rule;

  // The module's utility `name` as it is now.
  py::object utility(const char* name) const { return patchable(module, name); }
};

// The outside distribution utilities of the spread rules. Callers may replace them on the module, so
// the rules read them with patchable at every call.
void export_distribution_utilities(py::module_& m);

}  // namespace orvik::bind::service
