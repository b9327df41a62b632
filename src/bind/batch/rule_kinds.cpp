#include "bind/batch/rule_kinds.hpp"

#include <string>

namespace orvik::bind::batch {

py::object rule_class_of(RuleKindIndex kind) {
  const RuleKind& k = kRuleKinds[kind];
  return py::module_::import((std::string(kRulePackage) + k.name_value).c_str()).attr(k.class_name);
}

RuleClass rule_members_of(RuleKindIndex kind) {
  const RuleKind& k = kRuleKinds[kind];
  return load_rule_class((std::string(kRulePackage) + "feature_rule").c_str(), kConstantsModule, k);
}

}  // namespace orvik::bind::batch
