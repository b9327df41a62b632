// The service copy of the constraint vocabulary.
#include "bind/vocabulary.hpp"

#include "bind/service/modules.hpp"
#include "bind/service/rule_kinds.hpp"

namespace orvik::bind::service {

void register_vocabulary(py::module_& m) {
  EnumMembers names;
  for (const RuleKind* kind : kRuleKinds) names.emplace_back(kind->name_member, kind->name_value);
  define_vocabulary(m, names);
}

}  // namespace orvik::bind::service
