// Constraint vocabulary of the batch rule model: ConstraintName holds one member per rule kind.
#include "bind/batch/rule_kinds.hpp"
#include "bind/batch/rule_modules.hpp"
#include "bind/vocabulary.hpp"

namespace orvik::bind::batch {

void register_constants(py::module_& m) {
  EnumMembers names;
  for (const RuleKind& kind : kRuleKinds) names.emplace_back(kind.name_member, kind.name_value);
  define_vocabulary(m, names);
}

}  // namespace orvik::bind::batch
