// The forms of the stored documents (bind/document_form.hpp says what a form declares). Every key a
// reader reads is a line here; the validator, the near-spelling test and the error texts read them.
#include <array>
#include <cstddef>
#include <string_view>

#include "bind/document_form.hpp"

namespace orvik::bind::document {

namespace {

// ---- Values ---------------------------------------------------------------------------------------

constexpr Form kAnything{Type::kAny, "any value"};
constexpr Form kText{Type::kText, "it takes a text"};
constexpr Form kColumnName{Type::kText, "a column name is a text"};
constexpr Form kCategoryKey{Type::kText, "a category key is a text, as the learner stores it"};
constexpr Form kTruth{Type::kTruth, "it takes a truth value, true or false"};
constexpr Form kCount{Type::kCount, "a row count is a whole number of at least 0, never its text"};
constexpr Form kLimit{Type::kLimit, "it takes a finite number, never its text nor a truth value"};
constexpr Form kEdge{Type::kEdge, "a bucket edge is a finite number or the text of one"};
constexpr Form kCategory{Type::kScalar,
                         "a category value is one text, number or truth value (not NaN, not a list)"};

// The enumerations' values, as the documents store them.
constexpr const char* kColumnTypes[] = {"categorical", "numeric_discrete", "numeric_continuous"};
constexpr const char* kKinds[] = {"single_column", "two_column"};
constexpr const char* kBatchNames[] = {"value_band_rule", "label_share_rule", "grouped_band_rule",
                                       "pair_cooccurrence_rule"};
constexpr const char* kSingleColumn[] = {"single_column"};
constexpr const char* kTwoColumn[] = {"two_column"};

constexpr Form kColumnType{Type::kMember, "a column's dtype is one of its ColumnType values", kColumnTypes};
constexpr Form kAnyKind{Type::kMember, "a rule's kind is one of its ConstraintKind values", kKinds};
constexpr Form kSingleColumnKind{Type::kMember, "this rule's kind is its own", kSingleColumn};
constexpr Form kTwoColumnKind{Type::kMember, "this rule's kind is its own", kTwoColumn};

// ---- Nested parts ---------------------------------------------------------------------------------

// A band of a grouped-band category: {"min", "max", "count"}.
constexpr Field kBandFields[] = {{"min", &kLimit}, {"max", &kLimit}, {"count", &kCount}};
constexpr Relation kBandRelations[] = {{Relation::Kind::kNotAbove, "min", "max"}};
constexpr Form kBand{Type::kRecord, "a band is a mapping {\"min\", \"max\", \"count\"}", {}, kBandFields,
                     kBandRelations};
constexpr Form kBands{Type::kList, "a category's bands are a list of {\"min\", \"max\", \"count\"}", {}, {}, {},
                      nullptr, &kBand};

// A rare-pair entry: {"source_value", "target_values"}.
constexpr Form kTargetValues{Type::kList, "an entry's target values are a list of category values", {}, {}, {},
                             nullptr, &kCategory};
constexpr Field kEntryFields[] = {{"source_value", &kCategory}, {"target_values", &kTargetValues}};
constexpr Form kEntry{Type::kRecord, "an entry is a mapping {\"source_value\", \"target_values\"}", {},
                      kEntryFields};
constexpr Form kEntries{Type::kList, "it takes a list of entries {\"source_value\", \"target_values\"}", {}, {},
                        {}, nullptr, &kEntry};

// A distribution descriptor, as the distribution utilities write and read it: a value below "lower" or
// above "upper" is an outlier.
constexpr Form kParameters{Type::kList, "a descriptor's parameters are a list of finite numbers", {}, {}, {},
                           nullptr, &kLimit};
constexpr Field kDescriptorFields[] = {{"distribution", &kText},
                                       {"parameters", &kParameters},
                                       {"ks_statistic", &kLimit, /*nullable=*/true},
                                       {"lower", &kLimit, false, /*required=*/true},
                                       {"upper", &kLimit, false, /*required=*/true}};
constexpr Relation kDescriptorRelations[] = {{Relation::Kind::kNotAbove, "lower", "upper"}};
constexpr Form kDescriptor{Type::kRecord,
                           "a distribution descriptor is a mapping {\"distribution\", \"parameters\", "
                           "\"ks_statistic\", \"lower\", \"upper\"}",
                           {},
                           kDescriptorFields,
                           kDescriptorRelations};

// ---- Rule contents --------------------------------------------------------------------------------

constexpr Form kBucketCounts{Type::kMap, "it takes a mapping from bucket edge to row count", {}, {}, {},
                             &kEdge, &kCount};
constexpr Form kCategoryCounts{Type::kMap, "it takes a mapping from category to row count", {}, {}, {},
                               &kCategoryKey, &kCount};
constexpr Form kCategoryBands{Type::kMap, "it takes a mapping from category to a list of bands", {}, {}, {},
                              &kCategoryKey, &kBands};
constexpr Form kCategoryDescriptors{Type::kMap,
                                    "it takes a mapping from category to distribution descriptor", {}, {}, {},
                                    &kCategory, &kDescriptor};

constexpr Field kValueBandContent[] = {{"ranges", &kBucketCounts}};
constexpr Field kLabelShareContent[] = {{"frequency_distribution", &kCategoryCounts}};
constexpr Field kGroupedBandContent[] = {
    {"source_column", &kColumnName}, {"target_column", &kColumnName}, {"ranges", &kCategoryBands}};
constexpr Field kPairContent[] = {
    {"source_column", &kColumnName}, {"target_column", &kColumnName}, {"rare_combinations", &kEntries}};
constexpr Field kGroupedSpreadContent[] = {
    {"source_column", &kColumnName}, {"target_column", &kColumnName}, {"distribution", &kCategoryDescriptors}};
constexpr Field kValueSpreadContent[] = {{"distribution", &kDescriptor}};

constexpr const char* kContentWords = "a rule's content is a mapping";
constexpr Form kAnyContent{Type::kRecord, kContentWords};
constexpr Form kValueBandForm{Type::kRecord, kContentWords, {}, kValueBandContent};
constexpr Form kLabelShareForm{Type::kRecord, kContentWords, {}, kLabelShareContent};
constexpr Form kGroupedBandForm{Type::kRecord, kContentWords, {}, kGroupedBandContent};
constexpr Form kPairForm{Type::kRecord, kContentWords, {}, kPairContent};
constexpr Form kGroupedSpreadForm{Type::kRecord, kContentWords, {}, kGroupedSpreadContent};
constexpr Form kValueSpreadForm{Type::kRecord, kContentWords, {}, kValueSpreadContent};

// ---- The serialised rule --------------------------------------------------------------------------

// An unlearnt rule writes no columns, or its one or two names as None; a learnt one its names.
constexpr std::size_t kOneColumn[] = {0, 1};
constexpr std::size_t kTwoColumns[] = {0, 2};
constexpr const char* kColumnsWords = "a rule's columns are a list of column names";
constexpr Form kAnyColumns{Type::kList, kColumnsWords, {}, {}, {}, nullptr, &kColumnName, true};
constexpr Form kOneColumnList{Type::kList, "this rule's columns are a list of one column name", {}, {}, {},
                              nullptr, &kColumnName, true, kOneColumn};
constexpr Form kTwoColumnList{Type::kList, "this rule's columns are a list of two column names", {}, {}, {},
                              nullptr, &kColumnName, true, kTwoColumns};

constexpr Relation kOneColumnRelations[] = {{Relation::Kind::kLearntColumns, nullptr, nullptr, 1}};
constexpr Relation kTwoColumnRelations[] = {{Relation::Kind::kLearntColumns, nullptr, nullptr, 2},
                                            {Relation::Kind::kContentColumn, "source_column", nullptr, 0},
                                            {Relation::Kind::kContentColumn, "target_column", nullptr, 1}};

constexpr const char* kRuleWords = "a serialised rule is a mapping {\"name\", \"id\", \"kind\", \"columns\", "
                                   "\"content\"}";

// The name a kind's reader is given must be its own.
#define ORVIK_RULE_FORM(ident, name_value, kind_form, columns_form, content_form, relations)                    \
  constexpr const char* ident##Name[] = {name_value};                                                         \
  constexpr Form ident##NameForm{Type::kMember, "the rule's name is the one of the kind that reads it",       \
                                 ident##Name};                                                                \
  constexpr Field ident##Fields[] = {{"name", &ident##NameForm},                                              \
                                     {"id", &kText},                                                          \
                                     {"kind", &kind_form, false, true},                                       \
                                     {"columns", &columns_form},                                              \
                                     {"content", &content_form}};                                             \
  constexpr Form ident{Type::kRecord, kRuleWords, {}, ident##Fields, relations};

ORVIK_RULE_FORM(kValueBandRule, "value_band_rule", kSingleColumnKind, kOneColumnList, kValueBandForm,
                kOneColumnRelations)
ORVIK_RULE_FORM(kLabelShareRule, "label_share_rule", kSingleColumnKind, kOneColumnList, kLabelShareForm,
                kOneColumnRelations)
ORVIK_RULE_FORM(kGroupedBandRule, "grouped_band_rule", kTwoColumnKind, kTwoColumnList, kGroupedBandForm,
                kTwoColumnRelations)
ORVIK_RULE_FORM(kPairRule, "pair_cooccurrence_rule", kTwoColumnKind, kTwoColumnList, kPairForm,
                kTwoColumnRelations)
ORVIK_RULE_FORM(kGroupedSpreadRule, "grouped_spread_rule", kTwoColumnKind, kTwoColumnList, kGroupedSpreadForm,
                kTwoColumnRelations)
ORVIK_RULE_FORM(kValueSpreadRule, "value_spread_rule", kSingleColumnKind, kOneColumnList, kValueSpreadForm,
                kOneColumnRelations)
#undef ORVIK_RULE_FORM

// The bases read no name and no content key.
constexpr Field kEnvelopeFields[] = {{"name", &kAnything, true},
                                     {"id", &kText},
                                     {"kind", &kAnyKind, false, true},
                                     {"columns", &kAnyColumns},
                                     {"content", &kAnyContent}};
constexpr Form kEnvelope{Type::kRecord, kRuleWords, {}, kEnvelopeFields};

// ---- Column statistics ----------------------------------------------------------------------------

constexpr std::size_t kThree[] = {3};
constexpr Form kPercentiles{Type::kList, "a column's percentiles are a list of three finite numbers", {}, {}, {},
                            nullptr, &kLimit, false, kThree};
constexpr Form kTailThresholds{Type::kMap, "it takes a mapping from tail statistic to a finite number", {}, {},
                               {}, &kText, &kLimit};
// What a column's from_json reads; the rule set reads "name" and "dtype" too, to build the column.
constexpr Field kStatistics[] = {{"count", &kCount},
                                 {"sparse", &kTruth},
                                 {"skip_learning", &kTruth},
                                 {"min", &kLimit},
                                 {"max", &kLimit},
                                 {"mean", &kLimit},
                                 {"std", &kLimit},
                                 {"percentiles", &kPercentiles},
                                 {"bin_width", &kLimit},
                                 {"is_tails_discarded", &kTruth},
                                 {"tail_thresholds", &kTailThresholds},
                                 {"skip_learning_reason", &kText},
                                 // Peers write it; it is kept as stored and nothing uses it.
                                 {"count_actual", &kAnything, true}};

template <std::size_t N, std::size_t M>
constexpr std::array<Field, N + M> joined(const Field (&a)[N], const Field (&b)[M]) {
  std::array<Field, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
  return out;
}

constexpr Field kNamedBySet[] = {{"name", &kColumnName, false, true}, {"dtype", &kColumnType, false, true}};
constexpr auto kSetColumnFields = joined(kNamedBySet, kStatistics);
constexpr Relation kColumnRelations[] = {{Relation::Kind::kNotAbove, "min", "max"}};
constexpr const char* kColumnWords = "a column object is a mapping {\"name\", \"dtype\", \"count\", ...}";
constexpr Form kColumn{Type::kRecord, kColumnWords, {}, kStatistics, kColumnRelations};
constexpr Form kSetColumn{Type::kRecord, kColumnWords, {}, kSetColumnFields, kColumnRelations};

// ---- The constraints document ---------------------------------------------------------------------

// A rule of the set: its "name" picks the form it is held to.
constexpr Form kSetRule{Type::kRule, "a rule's name is one of the batch ConstraintName values", kBatchNames};
constexpr Form kSetRules{Type::kList, "it takes a list of serialised rules", {}, {}, {}, nullptr, &kSetRule};
constexpr Form kSetColumns{Type::kList, "it takes a list of column objects", {}, {}, {}, nullptr, &kSetColumn};
constexpr Form kOptions{Type::kMap, "it takes a mapping of the learning options", {}, {}, {}, &kAnything,
                        &kAnything};
constexpr Field kSetFields[] = {{"id", &kText},
                                {"version", &kText},
                                {"columns", &kSetColumns},
                                {"constraints", &kSetRules},
                                {"user_inputs", &kOptions}};
// Two rules of one id would leave one of them out of the set.
constexpr Relation kSetRelations[] = {{Relation::Kind::kUnique, "constraints", "id"}};
constexpr Form kRuleSet{Type::kRecord,
                        "a constraints document is a mapping {\"id\", \"version\", \"columns\", \"constraints\", "
                        "\"user_inputs\"}",
                        {},
                        kSetFields,
                        kSetRelations};

struct Named {
  std::string_view name;
  const Form* form;
};
constexpr Named kRuleForms[] = {
    {"value_band_rule", &kValueBandRule},       {"label_share_rule", &kLabelShareRule},
    {"grouped_band_rule", &kGroupedBandRule},   {"pair_cooccurrence_rule", &kPairRule},
    {"grouped_spread_rule", &kGroupedSpreadRule}, {"value_spread_rule", &kValueSpreadRule},
};

}  // namespace

const Form& rule_set_form() { return kRuleSet; }
const Form& column_form() { return kColumn; }
const Form& envelope_form() { return kEnvelope; }

const Form* rule_form(std::string_view name_value) {
  for (const Named& n : kRuleForms) {
    if (n.name == name_value) return n.form;
  }
  return nullptr;
}

}  // namespace orvik::bind::document
