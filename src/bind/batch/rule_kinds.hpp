// The batch rule kinds, listed once. The vocabulary's ConstraintName, the rule set's document reader and
// get_<module>s() accessors, each rule class, the learner and the joint miner all take the kinds from
// this table.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

#include "bind/rule_state.hpp"

namespace orvik::bind::batch {

namespace py = pybind11;

// The package that holds each kind's module (named by the kind's name_value).
inline constexpr const char* kRulePackage = "orvik_dralk_utils.drift.batch.constraints.";
inline constexpr const char* kConstantsModule = "orvik_dralk_utils.drift.batch.util.constants";

enum RuleKindIndex : std::size_t { kValueBand, kLabelShare, kGroupedBand, kPairCooccurrence };

inline constexpr RuleKind kRuleKinds[] = {
    {"VALUE_BAND_RULE", "value_band_rule", "ValueBandRule", "SINGLE_COLUMN"},
    {"LABEL_SHARE_RULE", "label_share_rule", "LabelShareRule", "SINGLE_COLUMN"},
    {"GROUPED_BAND_RULE", "grouped_band_rule", "GroupedBandRule", "TWO_COLUMN"},
    {"PAIR_COOCCURRENCE_RULE", "pair_cooccurrence_rule", "PairCooccurrenceRule", "TWO_COLUMN"},
};

// The rule class of a kind, imported from its module.
py::object rule_class_of(RuleKindIndex kind);

// The FeatureRule base and the ConstraintName and ConstraintKind members of a kind.
RuleClass rule_members_of(RuleKindIndex kind);

}  // namespace orvik::bind::batch
