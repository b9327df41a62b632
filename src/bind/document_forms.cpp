// The forms of the stored documents (bind/document_form.hpp says what a form declares). Every key a
// reader reads is a line here; the validator, the near-spelling test and the error texts read them.
#include <array>
#include <cstddef>
#include <string_view>

#include "bind/document_form.hpp"

namespace orvik::bind::document {

namespace {

// ---- Values ---------------------------------------------------------------------------------------

constexpr Form kAnything{.type = Type::kAny, .expects = "any value"};
constexpr Form kText{.type = Type::kText, .expects = "it takes a text"};
constexpr Form kColumnName{.type = Type::kText, .expects = "a column name is a text"};
constexpr Form kCategoryKey{.type = Type::kText,
                            .expects = "a category key is a text, as the learner stores it"};
constexpr Form kTruth{.type = Type::kTruth, .expects = "it takes a truth value, true or false"};
constexpr Form kCount{.type = Type::kCount,
                      .expects = "a row count is a whole number of at least 0, never its text"};
constexpr Form kLimit{.type = Type::kLimit,
                      .expects = "it takes a finite number, never its text nor a truth value"};
constexpr Form kEdge{.type = Type::kEdge, .expects = "a bucket edge is a finite number or the text of one"};
constexpr Form kCategory{
    .type = Type::kScalar,
    .expects = "a category value is one text, number or truth value (not NaN, not a list)"};

// The enumerations' values, as the documents store them.
constexpr const char* kColumnTypes[] = {"categorical", "numeric_discrete", "numeric_continuous"};
constexpr const char* kKinds[] = {"single_column", "two_column"};
constexpr const char* kBatchNames[] = {"value_band_rule", "label_share_rule", "grouped_band_rule",
                                       "pair_cooccurrence_rule"};
constexpr const char* kSingleColumn[] = {"single_column"};
constexpr const char* kTwoColumn[] = {"two_column"};

constexpr Form kColumnType{.type = Type::kMember,
                           .expects = "a column's dtype is one of its ColumnType values",
                           .members = kColumnTypes};
constexpr Form kAnyKind{
    .type = Type::kMember, .expects = "a rule's kind is one of its ConstraintKind values", .members = kKinds};
constexpr Form kSingleColumnKind{
    .type = Type::kMember, .expects = "this rule's kind is its own", .members = kSingleColumn};
constexpr Form kTwoColumnKind{
    .type = Type::kMember, .expects = "this rule's kind is its own", .members = kTwoColumn};

// ---- Nested parts ---------------------------------------------------------------------------------

// A band of a grouped-band category: {"min", "max", "count"}.
constexpr Field kBandFields[] = {{"min", &kLimit}, {"max", &kLimit}, {"count", &kCount}};
constexpr Relation kMinNotAboveMax[] = {{Relation::Kind::kNotAbove, "min", "max"}};
constexpr Form kBand{.type = Type::kRecord,
                     .expects = "a band is a mapping {\"min\", \"max\", \"count\"}",
                     .fields = kBandFields,
                     .relations = kMinNotAboveMax};
constexpr Form kBands{.type = Type::kList,
                      .expects = "a category's bands are a list of {\"min\", \"max\", \"count\"}",
                      .items = &kBand};

// A rare-pair entry: {"source_value", "target_values"}.
constexpr Form kTargetValues{.type = Type::kList,
                             .expects = "an entry's target values are a list of category values",
                             .items = &kCategory};
constexpr Field kEntryFields[] = {{"source_value", &kCategory}, {"target_values", &kTargetValues}};
constexpr Form kEntry{.type = Type::kRecord,
                      .expects = "an entry is a mapping {\"source_value\", \"target_values\"}",
                      .fields = kEntryFields};
constexpr Form kEntries{.type = Type::kList,
                        .expects = "it takes a list of entries {\"source_value\", \"target_values\"}",
                        .items = &kEntry};

// A distribution descriptor, as the distribution utilities write and read it: a value below "lower" or
// above "upper" is an outlier.
constexpr Form kParameters{.type = Type::kList,
                           .expects = "a descriptor's parameters are a list of finite numbers",
                           .items = &kLimit};
constexpr Field kDescriptorFields[] = {{"distribution", &kText},
                                       {"parameters", &kParameters},
                                       {"ks_statistic", &kLimit, /*nullable=*/true},
                                       {"lower", &kLimit, false, /*required=*/true},
                                       {"upper", &kLimit, false, /*required=*/true}};
constexpr Relation kLowerNotAboveUpper[] = {{Relation::Kind::kNotAbove, "lower", "upper"}};
constexpr Form kDescriptor{.type = Type::kRecord,
                           .expects =
                               "a distribution descriptor is a mapping {\"distribution\", \"parameters\", "
                               "\"ks_statistic\", \"lower\", \"upper\"}",
                           .fields = kDescriptorFields,
                           .relations = kLowerNotAboveUpper};

// ---- Rule contents --------------------------------------------------------------------------------

constexpr Form kBucketCounts{.type = Type::kMap,
                             .expects = "it takes a mapping from bucket edge to row count",
                             .keys = &kEdge,
                             .items = &kCount};
constexpr Form kCategoryCounts{.type = Type::kMap,
                               .expects = "it takes a mapping from category to row count",
                               .keys = &kCategoryKey,
                               .items = &kCount};
constexpr Form kCategoryBands{.type = Type::kMap,
                              .expects = "it takes a mapping from category to a list of bands",
                              .keys = &kCategoryKey,
                              .items = &kBands};
constexpr Form kCategoryDescriptors{.type = Type::kMap,
                                    .expects = "it takes a mapping from category to distribution descriptor",
                                    .keys = &kCategory,
                                    .items = &kDescriptor};

constexpr Field kValueBandContent[] = {{"ranges", &kBucketCounts}};
constexpr Field kLabelShareContent[] = {{"frequency_distribution", &kCategoryCounts}};
constexpr Field kGroupedBandContent[] = {
    {"source_column", &kColumnName}, {"target_column", &kColumnName}, {"ranges", &kCategoryBands}};
constexpr Field kPairContent[] = {
    {"source_column", &kColumnName}, {"target_column", &kColumnName}, {"rare_combinations", &kEntries}};
constexpr Field kGroupedSpreadContent[] = {{"source_column", &kColumnName},
                                           {"target_column", &kColumnName},
                                           {"distribution", &kCategoryDescriptors}};
constexpr Field kValueSpreadContent[] = {{"distribution", &kDescriptor}};

constexpr const char* kContentWords = "a rule's content is a mapping";
constexpr Form kAnyContent{.type = Type::kRecord, .expects = kContentWords};
constexpr Form kValueBandForm{.type = Type::kRecord, .expects = kContentWords, .fields = kValueBandContent};
constexpr Form kLabelShareForm{.type = Type::kRecord, .expects = kContentWords, .fields = kLabelShareContent};
constexpr Form kGroupedBandForm{
    .type = Type::kRecord, .expects = kContentWords, .fields = kGroupedBandContent};
constexpr Form kPairForm{.type = Type::kRecord, .expects = kContentWords, .fields = kPairContent};
constexpr Form kGroupedSpreadForm{
    .type = Type::kRecord, .expects = kContentWords, .fields = kGroupedSpreadContent};
constexpr Form kValueSpreadForm{
    .type = Type::kRecord, .expects = kContentWords, .fields = kValueSpreadContent};

// ---- The serialised rule --------------------------------------------------------------------------

// An unlearnt rule writes no columns, or its one or two names as None; a learnt one its names.
constexpr std::size_t kNoneOrOne[] = {0, 1};
constexpr std::size_t kNoneOrTwo[] = {0, 2};
constexpr Form kAnyColumns{.type = Type::kList,
                           .expects = "a rule's columns are a list of column names",
                           .items = &kColumnName,
                           .items_nullable = true};
constexpr Form kOneColumn{.type = Type::kList,
                          .expects = "this rule's columns are a list of one column name",
                          .items = &kColumnName,
                          .items_nullable = true,
                          .lengths = kNoneOrOne};
constexpr Form kTwoColumns{.type = Type::kList,
                           .expects = "this rule's columns are a list of two column names",
                           .items = &kColumnName,
                           .items_nullable = true,
                           .lengths = kNoneOrTwo};

constexpr Relation kOneColumnRelations[] = {{Relation::Kind::kLearntColumns, nullptr, nullptr, 1}};
constexpr Relation kTwoColumnRelations[] = {{Relation::Kind::kLearntColumns, nullptr, nullptr, 2},
                                            {Relation::Kind::kContentColumn, "source_column", nullptr, 0},
                                            {Relation::Kind::kContentColumn, "target_column", nullptr, 1}};

constexpr const char* kRuleWords =
    "a serialised rule is a mapping {\"name\", \"id\", \"kind\", \"columns\", \"content\"}";
constexpr const char* kOwnName = "the rule's name is the one of the kind that reads it";

// The name a kind's reader is given must be its own; its kind and its number of columns are its own too.
constexpr const char* kValueBandName[] = {"value_band_rule"};
constexpr const char* kLabelShareName[] = {"label_share_rule"};
constexpr const char* kGroupedBandName[] = {"grouped_band_rule"};
constexpr const char* kPairName[] = {"pair_cooccurrence_rule"};
constexpr const char* kGroupedSpreadName[] = {"grouped_spread_rule"};
constexpr const char* kValueSpreadName[] = {"value_spread_rule"};

constexpr Form kValueBandNameForm{.type = Type::kMember, .expects = kOwnName, .members = kValueBandName};
constexpr Form kLabelShareNameForm{.type = Type::kMember, .expects = kOwnName, .members = kLabelShareName};
constexpr Form kGroupedBandNameForm{.type = Type::kMember, .expects = kOwnName, .members = kGroupedBandName};
constexpr Form kPairNameForm{.type = Type::kMember, .expects = kOwnName, .members = kPairName};
constexpr Form kGroupedSpreadNameForm{
    .type = Type::kMember, .expects = kOwnName, .members = kGroupedSpreadName};
constexpr Form kValueSpreadNameForm{.type = Type::kMember, .expects = kOwnName, .members = kValueSpreadName};

// The envelope of one kind: {"name", "id", "kind", "columns", "content"}.
constexpr std::array<Field, 5> envelope(const Form& name, const Form& kind, const Form& columns,
                                        const Form& content) {
  return {{{"name", &name},
           {"id", &kText},
           {"kind", &kind, false, true},
           {"columns", &columns},
           {"content", &content}}};
}

constexpr auto kValueBandFields = envelope(kValueBandNameForm, kSingleColumnKind, kOneColumn, kValueBandForm);
constexpr auto kLabelShareFields =
    envelope(kLabelShareNameForm, kSingleColumnKind, kOneColumn, kLabelShareForm);
constexpr auto kGroupedBandFields =
    envelope(kGroupedBandNameForm, kTwoColumnKind, kTwoColumns, kGroupedBandForm);
constexpr auto kPairFields = envelope(kPairNameForm, kTwoColumnKind, kTwoColumns, kPairForm);
constexpr auto kGroupedSpreadFields =
    envelope(kGroupedSpreadNameForm, kTwoColumnKind, kTwoColumns, kGroupedSpreadForm);
constexpr auto kValueSpreadFields =
    envelope(kValueSpreadNameForm, kSingleColumnKind, kOneColumn, kValueSpreadForm);

constexpr Form kValueBandRule{.type = Type::kRecord,
                              .expects = kRuleWords,
                              .fields = kValueBandFields,
                              .relations = kOneColumnRelations};
constexpr Form kLabelShareRule{.type = Type::kRecord,
                               .expects = kRuleWords,
                               .fields = kLabelShareFields,
                               .relations = kOneColumnRelations};
constexpr Form kGroupedBandRule{.type = Type::kRecord,
                                .expects = kRuleWords,
                                .fields = kGroupedBandFields,
                                .relations = kTwoColumnRelations};
constexpr Form kPairRule{
    .type = Type::kRecord, .expects = kRuleWords, .fields = kPairFields, .relations = kTwoColumnRelations};
constexpr Form kGroupedSpreadRule{.type = Type::kRecord,
                                  .expects = kRuleWords,
                                  .fields = kGroupedSpreadFields,
                                  .relations = kTwoColumnRelations};
constexpr Form kValueSpreadRule{.type = Type::kRecord,
                                .expects = kRuleWords,
                                .fields = kValueSpreadFields,
                                .relations = kOneColumnRelations};

// The bases read no name and no content key.
constexpr Field kEnvelopeFields[] = {{"name", &kAnything, true},
                                     {"id", &kText},
                                     {"kind", &kAnyKind, false, true},
                                     {"columns", &kAnyColumns},
                                     {"content", &kAnyContent}};
constexpr Form kEnvelope{.type = Type::kRecord, .expects = kRuleWords, .fields = kEnvelopeFields};

// ---- Column statistics ----------------------------------------------------------------------------

constexpr std::size_t kThree[] = {3};
constexpr Form kPercentiles{.type = Type::kList,
                            .expects = "a column's percentiles are a list of three finite numbers",
                            .items = &kLimit,
                            .lengths = kThree};
constexpr Form kTailThresholds{.type = Type::kMap,
                               .expects = "it takes a mapping from tail statistic to a finite number",
                               .keys = &kText,
                               .items = &kLimit};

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

constexpr const char* kColumnWords = "a column object is a mapping {\"name\", \"dtype\", \"count\", ...}";
constexpr Form kColumn{
    .type = Type::kRecord, .expects = kColumnWords, .fields = kStatistics, .relations = kMinNotAboveMax};
constexpr Form kSetColumn{
    .type = Type::kRecord, .expects = kColumnWords, .fields = kSetColumnFields, .relations = kMinNotAboveMax};

// ---- The constraints document ---------------------------------------------------------------------

// A rule of the set: its "name" picks the form it is held to.
constexpr Form kSetRule{.type = Type::kRule,
                        .expects = "a rule's name is one of the batch ConstraintName values",
                        .members = kBatchNames};
constexpr Form kSetRules{
    .type = Type::kList, .expects = "it takes a list of serialised rules", .items = &kSetRule};
constexpr Form kSetColumns{
    .type = Type::kList, .expects = "it takes a list of column objects", .items = &kSetColumn};
constexpr Form kOptions{.type = Type::kMap,
                        .expects = "it takes a mapping of the learning options",
                        .keys = &kAnything,
                        .items = &kAnything};
constexpr Field kSetFields[] = {{"id", &kText},
                                {"version", &kText},
                                {"columns", &kSetColumns},
                                {"constraints", &kSetRules},
                                {"user_inputs", &kOptions}};
// Two rules of one id would leave one of them out of the set.
constexpr Relation kSetRelations[] = {{Relation::Kind::kUnique, "constraints", "id"}};
constexpr Form kRuleSet{.type = Type::kRecord,
                        .expects =
                            "a constraints document is a mapping {\"id\", \"version\", \"columns\", "
                            "\"constraints\", \"user_inputs\"}",
                        .fields = kSetFields,
                        .relations = kSetRelations};

struct Named {
  std::string_view name;
  const Form* form;
};
constexpr Named kRuleForms[] = {
    {"value_band_rule", &kValueBandRule},         {"label_share_rule", &kLabelShareRule},
    {"grouped_band_rule", &kGroupedBandRule},     {"pair_cooccurrence_rule", &kPairRule},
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
