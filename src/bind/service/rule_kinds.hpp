// The service rule kinds, listed once: the ConstraintName member and value of each rule class and its
// ConstraintKind member. The vocabulary module defines its members from this table, and each rule
// module resolves its own name and kind from it.
#pragma once

#include "bind/rule_state.hpp"

namespace orvik::bind::service {

inline constexpr const char* kConstantsModule = "service.core.constraints.constants";
inline constexpr const char* kFeatureRuleModule = "service.core.constraints.feature_rule";

inline constexpr RuleKind kPairCooccurrenceRule{"PAIR_COOCCURRENCE_RULE", "pair_cooccurrence_rule",
                                                "PairCooccurrenceRule", "TWO_COLUMN"};
inline constexpr RuleKind kGroupedSpreadRule{"GROUPED_SPREAD_RULE", "grouped_spread_rule",
                                             "GroupedSpreadRule", "TWO_COLUMN"};
inline constexpr RuleKind kValueSpreadRule{"VALUE_SPREAD_RULE", "value_spread_rule", "ValueSpreadRule",
                                           "SINGLE_COLUMN"};

// In the order of ConstraintName's members.
inline constexpr const RuleKind* kRuleKinds[] = {&kPairCooccurrenceRule, &kGroupedSpreadRule,
                                                 &kValueSpreadRule};

}  // namespace orvik::bind::service
