/*
 * Imports a kind's rule class on demand and resolves its shared members once into module state.
 */
#include "bind/batch/rule_kinds.hpp"

#include <iterator>
#include <string>

#include "bind/module_state.hpp"

namespace orvik::bind::batch {

namespace {

struct State {
  RuleClass rules[std::size(kRuleKinds)];
};

State& state() { return module_state<State>(); }

}  // namespace

py::object rule_class_of(RuleKindIndex kind) {
  const RuleKind& k = kRuleKinds[kind];
  return py::module_::import((std::string(kRulePackage) + k.name_value).c_str()).attr(k.class_name);
}

const RuleClass& rule_members_of(RuleKindIndex kind) {
  RuleClass& rule = state().rules[kind];
  // Loaded only while the slot's base is still empty; later calls return the stored members
  // unchanged.
  if (!rule.base)
    rule = load_rule_class((std::string(kRulePackage) + "feature_rule").c_str(), kConstantsModule,
                           kRuleKinds[kind]);
  return rule;
}

}  // namespace orvik::bind::batch
