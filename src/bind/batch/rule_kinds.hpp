// The batch rule kinds, listed once. The vocabulary's ConstraintName, the rule set's document reader and
// get_<module>s() accessors, each rule class, the learner and the joint miner all take the kinds from
// this table.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "bind/rule_class.hpp"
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

// The column statistics a rule learns from: the rule set's own DataColumn, which the learner computed.
inline constexpr const char* kColumnStatistics =
    "orvik_dralk_utils.drift.batch.constraints.column.DataColumn";

// The rule class of a kind, imported from its module.
py::object rule_class_of(RuleKindIndex kind);

// The FeatureRule base and the ConstraintName and ConstraintKind members of a kind, resolved once into
// the module's state, where the class that define_rule_class builds from them reads them.
const RuleClass& rule_members_of(RuleKindIndex kind);

// What every batch rule class's RuleLayout (bind/rule_class.hpp) shares. The constructor and the
// serialised form are the base's; a two-column kind also has `source_column` and `target_column`
// (None until learnt or restored), read back from the content's "source_column" and "target_column".
inline constexpr const char* kNewRuleDoc =
    "A new, unlearnt rule with a random id; learn_constraints or from_json fills it.";
inline constexpr const char* kNewTwoColumnRuleDoc =
    "A new, unlearnt rule with a random id and no columns; learn_constraints or from_json fills it.";
inline constexpr const char* kToJsonDoc =
    "The serialised rule: name, id, kind, columns and content (the rule's own objects).";
inline constexpr const char* kFromJsonDoc =
    "Restores the rule from its serialised form; it then counts as learnt.\n"
    "json_obj: a mapping as to_json writes it, read back from JSON or not.\n"
    "The whole document is held to the kind's form before the rule changes: a value of the wrong type (a "
    "count or limit held as text, a stored null) raises TypeError; a value the form does not allow (a "
    "negative count, a NaN or infinite limit, min above max, another kind's name, kind or column count) "
    "or a key spelt near one the rule reads while that key is absent raises ValueError; each names the "
    "rule, the path of the value and what the form expects.";
inline constexpr const char* kFromJsonTwoColumnDoc =
    "Restores the rule and its source and target column names; it then counts as learnt.\n"
    "json_obj: a mapping as to_json writes it, read back from JSON or not.\n"
    "The whole document is held to the kind's form before the rule changes: a value of the wrong type (a "
    "count or limit held as text, a stored null) raises TypeError; a value the form does not allow (a "
    "negative count, a NaN or infinite limit, min above max, another kind's name, kind or column count) "
    "or a key spelt near one the rule reads while that key is absent raises ValueError; each names the "
    "rule, the path of the value and what the form expects.";

inline std::vector<RuleField> two_column_fields() {
  return {{"source_column", "source_column", RuleField::Start::kNone},
          {"target_column", "target_column", RuleField::Start::kNone}};
}

}  // namespace orvik::bind::batch
