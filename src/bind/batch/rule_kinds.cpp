#include "bind/batch/rule_kinds.hpp"

#include <string>

namespace orvik::bind::batch {

py::object rule_class_of(RuleKindIndex kind) {
  const RuleKind& k = kRuleKinds[kind];
  return py::module_::import((std::string(kRulePackage) + k.module).c_str()).attr(k.cls);
}

RuleClass rule_members_of(RuleKindIndex kind) {
  const RuleKind& k = kRuleKinds[kind];
  return load_rule_class((std::string(kRulePackage) + "feature_rule").c_str(), kConstantsModule, k.member,
                         k.kind);
}

}  // namespace orvik::bind::batch
