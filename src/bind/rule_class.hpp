// The bookkeeping that every rule class of both packages shares, defined once: the class derived from
// its package's FeatureRule, its constructor, `to_json` and `from_json`. Each rule describes its own
// attributes in a RuleLayout; its file then adds only learning and checking.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "bind/class_builder.hpp"
#include "bind/rule_state.hpp"

namespace orvik::bind {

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
  // The texts of `to_json` and `from_json`; when null they are written from the layout.
  const char* to_json_doc = nullptr;
  const char* from_json_doc = nullptr;
};

// The rule class of `layout`, derived from `rule.base`, with its constructor, `to_json` and
// `from_json`; `from_json_note`, when given, ends the docstring of `from_json` that the layout writes.
// `rule` and `layout` must outlive the module (module state and static storage).
ClassBuilder define_rule_class(py::module_& m, const RuleClass& rule, const RuleLayout& layout,
                               const char* from_json_note = nullptr);

}  // namespace orvik::bind
