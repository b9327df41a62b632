// The forms of the stored documents (bind/document_form.hpp says what a form declares). Every key a
// reader reads is a line here; the validator, the near-spelling test and the error texts read them.
#include <Python.h>

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/document_form.hpp"
#include "bind/pyutil.hpp"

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
                      .expects = "a row count is a whole number from 0 to 2**63 - 1",
                      .not_type = ", never its text"};
constexpr Form kLimit{.type = Type::kLimit,
                      .expects = "it takes a finite number",
                      .not_type = ", never its text nor a truth value"};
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

// Every key a check reads of a nested part is `required`: a part without it would be skipped or fail
// at the check. A band of a grouped-band category: {"min", "max", "count"} (its check reads the limits).
constexpr Field kBandFields[] = {{.key = "min", .form = &kLimit, .required = true},
                                 {.key = "max", .form = &kLimit, .required = true},
                                 {.key = "count", .form = &kCount}};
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
constexpr Field kEntryFields[] = {{.key = "source_value", .form = &kCategory, .required = true},
                                  {.key = "target_values", .form = &kTargetValues, .required = true}};
constexpr Form kEntry{.type = Type::kRecord,
                      .expects = "an entry is a mapping {\"source_value\", \"target_values\"}",
                      .fields = kEntryFields};
constexpr Form kEntries{.type = Type::kList,
                        .expects = "it takes a list of entries {\"source_value\", \"target_values\"}",
                        .items = &kEntry};

constexpr Form kNumbers{
    .type = Type::kList, .expects = "it takes a list of finite numbers", .items = &kLimit};

// A distribution descriptor: its form is the distribution utilities' own (utilities_descriptor_form).
// Utilities that declare none have their descriptors taken as their learners keep them: the value spread
// rule keeps any result but null, the grouped spread rule any result that is true in a truth test.
constexpr Form kPresent{.type = Type::kValue, .expects = "a distribution descriptor is any value but null"};
constexpr Form kTrueValue{.type = Type::kTrue,
                          .expects = "a distribution descriptor is a value that is true in a truth test"};
constexpr const char* kDescriptorWords =
    "it takes a distribution descriptor, as the distribution utilities write it";
constexpr Form kValueSpreadDescriptor{
    .type = Type::kDescriptor, .expects = kDescriptorWords, .items = &kPresent};
constexpr Form kGroupedSpreadDescriptor{
    .type = Type::kDescriptor, .expects = kDescriptorWords, .items = &kTrueValue};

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
                                    .items = &kGroupedSpreadDescriptor};

constexpr Field kValueBandContent[] = {{"ranges", &kBucketCounts}};
constexpr Field kLabelShareContent[] = {{"frequency_distribution", &kCategoryCounts}};
constexpr Field kGroupedBandContent[] = {
    {"source_column", &kColumnName}, {"target_column", &kColumnName}, {"ranges", &kCategoryBands}};
constexpr Field kPairContent[] = {
    {"source_column", &kColumnName}, {"target_column", &kColumnName}, {"rare_combinations", &kEntries}};
constexpr Field kGroupedSpreadContent[] = {{"source_column", &kColumnName},
                                           {"target_column", &kColumnName},
                                           {"distribution", &kCategoryDescriptors}};
constexpr Field kValueSpreadContent[] = {{"distribution", &kValueSpreadDescriptor}};
// Two keys of one number would give a band of no width.
constexpr Relation kDistinctEdges[] = {
    {.kind = Relation::Kind::kDistinctNumbers,
     .a = "ranges",
     .words = "each bucket edge is a number of its own, else a band has no width"}};

constexpr const char* kContentWords = "a rule's content is a mapping";
constexpr Form kAnyContent{.type = Type::kRecord, .expects = kContentWords};
constexpr Form kValueBandForm{.type = Type::kRecord,
                              .expects = kContentWords,
                              .fields = kValueBandContent,
                              .relations = kDistinctEdges};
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

constexpr Relation kOneColumnRelations[] = {{.kind = Relation::Kind::kLearntColumns,
                                             .n = 1,
                                             .words = "a rule with a content holds its 1 column name there"}};
constexpr Relation kTwoColumnRelations[] = {
    {.kind = Relation::Kind::kLearntColumns,
     .n = 2,
     .words = "a rule with a content holds its 2 column names there"},
    {.kind = Relation::Kind::kContentColumn,
     .a = "source_column",
     .n = 0,
     .words = "the content's \"source_column\" is the rule's first column"},
    {.kind = Relation::Kind::kContentColumn,
     .a = "target_column",
     .n = 1,
     .words = "the content's \"target_column\" is the rule's second column"}};

constexpr const char* kRuleWords =
    "a serialised rule is a mapping {\"name\", \"id\", \"kind\", \"columns\", \"content\"}";
// A reader looks a document's keys up with `get`: one that is no mapping has always failed there with
// AttributeError, which the documents' own forms keep (a document nested in another keeps TypeError).
constexpr Raises kNoGet = Raises::kAttributeError;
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

// The envelope of one kind: {"name", "id", "kind", "columns", "content"}. A key whose absence loads
// loads as null too, and reads the same: a rule restored without its id, columns or content holds None
// there and writes null back.
constexpr std::array<Field, 5> envelope(const Form& name, const Form& kind, const Form& columns,
                                        const Form& content) {
  return {{{.key = "name", .form = &name, .nullable = true},
           {.key = "id", .form = &kText, .nullable = true},
           {.key = "kind", .form = &kind, .required = true},
           {.key = "columns", .form = &columns, .nullable = true},
           {.key = "content", .form = &content, .nullable = true}}};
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
                              .relations = kOneColumnRelations,
                              .wrong_type = kNoGet};
constexpr Form kLabelShareRule{.type = Type::kRecord,
                               .expects = kRuleWords,
                               .fields = kLabelShareFields,
                               .relations = kOneColumnRelations,
                               .wrong_type = kNoGet};
constexpr Form kGroupedBandRule{.type = Type::kRecord,
                                .expects = kRuleWords,
                                .fields = kGroupedBandFields,
                                .relations = kTwoColumnRelations,
                                .wrong_type = kNoGet};
constexpr Form kPairRule{.type = Type::kRecord,
                         .expects = kRuleWords,
                         .fields = kPairFields,
                         .relations = kTwoColumnRelations,
                         .wrong_type = kNoGet};
constexpr Form kGroupedSpreadRule{.type = Type::kRecord,
                                  .expects = kRuleWords,
                                  .fields = kGroupedSpreadFields,
                                  .relations = kTwoColumnRelations,
                                  .wrong_type = kNoGet};
constexpr Form kValueSpreadRule{.type = Type::kRecord,
                                .expects = kRuleWords,
                                .fields = kValueSpreadFields,
                                .relations = kOneColumnRelations,
                                .wrong_type = kNoGet};

// The bases read no name and no content key.
constexpr Field kEnvelopeFields[] = {{.key = "name", .form = &kAnything, .nullable = true},
                                     {.key = "id", .form = &kText, .nullable = true},
                                     {.key = "kind", .form = &kAnyKind, .required = true},
                                     {.key = "columns", .form = &kAnyColumns, .nullable = true},
                                     {.key = "content", .form = &kAnyContent, .nullable = true}};
constexpr Form kEnvelope{
    .type = Type::kRecord, .expects = kRuleWords, .fields = kEnvelopeFields, .wrong_type = kNoGet};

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

// What a column's from_json reads; the rule set reads "name" and "dtype" too, to build the column. Each
// loads as null as it loads absent, and reads the same.
constexpr Field kStatistics[] = {{.key = "count", .form = &kCount, .nullable = true},
                                 {.key = "approx_count_distinct", .form = &kCount, .nullable = true},
                                 {.key = "sparse", .form = &kTruth, .nullable = true},
                                 {.key = "skip_learning", .form = &kTruth, .nullable = true},
                                 {.key = "min", .form = &kLimit, .nullable = true},
                                 {.key = "max", .form = &kLimit, .nullable = true},
                                 {.key = "mean", .form = &kLimit, .nullable = true},
                                 {.key = "std", .form = &kLimit, .nullable = true},
                                 {.key = "percentiles", .form = &kPercentiles, .nullable = true},
                                 {.key = "bin_width", .form = &kLimit, .nullable = true},
                                 {.key = "is_tails_discarded", .form = &kTruth, .nullable = true},
                                 {.key = "tail_thresholds", .form = &kTailThresholds, .nullable = true},
                                 {.key = "skip_learning_reason", .form = &kText, .nullable = true},
                                 // Peers write it; it is kept as stored and nothing uses it.
                                 {.key = "count_actual", .form = &kAnything, .nullable = true}};

template <std::size_t N, std::size_t M>
constexpr std::array<Field, N + M> joined(const Field (&a)[N], const Field (&b)[M]) {
  std::array<Field, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
  return out;
}

// A column without a name is built with None for its name, which the column's constructor refuses with
// TypeError.
constexpr Field kNamedBySet[] = {
    {.key = "name", .form = &kColumnName, .required = true, .absent = Raises::kTypeError},
    {.key = "dtype", .form = &kColumnType, .required = true}};
constexpr auto kSetColumnFields = joined(kNamedBySet, kStatistics);

// The writer of a learnt continuous column writes its percentiles; a column without them could not be
// written back. Its bin width it writes when it has one, so a column stored without it loads.
constexpr const char* kLearntWords =
    "a learnt continuous column (\"skip_learning\" not true) holds its \"percentiles\"";
constexpr Relation kColumnRelations[] = {{.kind = Relation::Kind::kNotAbove, .a = "min", .b = "max"}};
constexpr Relation kContinuousRelations[] = {
    {.kind = Relation::Kind::kNotAbove, .a = "min", .b = "max"},
    {.kind = Relation::Kind::kLearntStatistics, .words = kLearntWords}};
constexpr Relation kSetColumnRelations[] = {
    {.kind = Relation::Kind::kNotAbove, .a = "min", .b = "max"},
    {.kind = Relation::Kind::kLearntStatistics, .a = "dtype", .words = kLearntWords}};

constexpr const char* kColumnWords = "a column object is a mapping {\"name\", \"dtype\", \"count\", ...}";
constexpr Form kColumn{.type = Type::kRecord,
                       .expects = kColumnWords,
                       .fields = kStatistics,
                       .relations = kColumnRelations,
                       .wrong_type = kNoGet};
constexpr Form kContinuousColumn{.type = Type::kRecord,
                                 .expects = kColumnWords,
                                 .fields = kStatistics,
                                 .relations = kContinuousRelations,
                                 .wrong_type = kNoGet};
constexpr Form kSetColumn{.type = Type::kRecord,
                          .expects = kColumnWords,
                          .fields = kSetColumnFields,
                          .relations = kSetColumnRelations};

// ---- The constraints document ---------------------------------------------------------------------

// A rule of the set: its "name" picks the form it is held to; the set stores each rule under its id,
// which it cannot do without.
constexpr Form kRuleId{.type = Type::kText, .expects = "a rule of a set is stored under its id, a text"};
constexpr Field kSetRuleFields[] = {{.key = "id", .form = &kRuleId, .required = true}};
constexpr Form kSetRule{.type = Type::kRule,
                        .expects = "a rule's name is one of the batch ConstraintName values",
                        .members = kBatchNames,
                        .fields = kSetRuleFields};
constexpr Form kSetRules{
    .type = Type::kList, .expects = "it takes a list of serialised rules", .items = &kSetRule};
constexpr Form kSetColumns{.type = Type::kList,
                           .expects = "it takes a list of column objects",
                           .items = &kSetColumn,
                           .label_key = "name",
                           .label_word = "column"};
constexpr Form kOptions{.type = Type::kMap,
                        .expects = "it takes a mapping of the learning options",
                        .keys = &kAnything,
                        .items = &kAnything};
// The set tests its version with the text's `endswith`: a version that is no text has always failed
// there with AttributeError.
constexpr Form kVersion{
    .type = Type::kText, .expects = "it takes a text", .wrong_type = Raises::kAttributeError};
// Each key loads as null as it loads absent, and reads the same ("user_inputs" as no options).
constexpr Field kSetFields[] = {{.key = "id", .form = &kText, .nullable = true},
                                {.key = "version", .form = &kVersion, .nullable = true},
                                {.key = "columns", .form = &kSetColumns, .nullable = true},
                                {.key = "constraints", .form = &kSetRules, .nullable = true},
                                {.key = "user_inputs", .form = &kOptions, .nullable = true}};
// Two rules of one id, or two columns of one name, would leave one of them out of the set.
constexpr Relation kSetRelations[] = {
    {.kind = Relation::Kind::kUnique,
     .a = "constraints",
     .b = "id",
     .words = "each rule of a set has an id of its own, and the second would replace the first"},
    {.kind = Relation::Kind::kUnique,
     .a = "columns",
     .b = "name",
     .words = "each column of a set has a name of its own, and the second would replace the first"}};
constexpr Form kRuleSet{.type = Type::kRecord,
                        .expects =
                            "a constraints document is a mapping {\"id\", \"version\", \"columns\", "
                            "\"constraints\", \"user_inputs\"}",
                        .fields = kSetFields,
                        .relations = kSetRelations,
                        .wrong_type = kNoGet};

// The version alone, held to its form before the set tests its value.
constexpr Field kVersionField[] = {{.key = "version", .form = &kVersion, .nullable = true}};
constexpr Form kVersionOnly{
    .type = Type::kRecord, .expects = kRuleSet.expects, .fields = kVersionField, .wrong_type = kNoGet};

struct Named {
  std::string_view name;
  const Form* form;
};
constexpr Named kRuleForms[] = {
    {"value_band_rule", &kValueBandRule},         {"label_share_rule", &kLabelShareRule},
    {"grouped_band_rule", &kGroupedBandRule},     {"pair_cooccurrence_rule", &kPairRule},
    {"grouped_spread_rule", &kGroupedSpreadRule}, {"value_spread_rule", &kValueSpreadRule},
};

// ---- The descriptor form the distribution utilities declare ---------------------------------------

constexpr const char* kUtilities = "service.core.constraints.util";

// A form made from a declaration, with the texts and parts its pointers reach.
struct Declared {
  py::object source;
  std::deque<std::string> texts;
  std::vector<Field> fields;
  std::vector<Relation> relations;
  Form form{.type = Type::kRecord, .expects = ""};
};

[[noreturn]] void bad_declaration(const std::string& what) {
  raise(PyExc_TypeError,
        std::string(kUtilities) + ".DESCRIPTOR_FORM " + what +
            "; it declares {\"expects\": text, \"keys\": {key: {\"type\": \"any\", \"text\", "
            "\"truth\", \"count\", \"number\" or \"numbers\", \"nullable\": bool, "
            "\"required\": bool}}, \"not_above\": [[key, key], ...]}.");
}

const Form* value_form(const std::string& type) {
  if (type == "any") return &kAnything;
  if (type == "text") return &kText;
  if (type == "truth") return &kTruth;
  if (type == "count") return &kCount;
  if (type == "number") return &kLimit;
  if (type == "numbers") return &kNumbers;
  return nullptr;
}

const char* text_of(Declared& d, py::handle value, const std::string& what) {
  if (!PyUnicode_Check(value.ptr())) bad_declaration("holds " + short_repr(value) + " as " + what);
  return d.texts.emplace_back(value.cast<std::string>()).c_str();
}

bool flag_of(py::handle spec, const char* key) {
  py::object value = py::reinterpret_borrow<py::dict>(spec).attr("get")(key, false);
  if (!PyBool_Check(value.ptr())) bad_declaration("holds " + short_repr(value) + " as \"" + key + "\"");
  return value.ptr() == Py_True;
}

std::unique_ptr<Declared> declared_form(py::handle declaration) {
  auto d = std::make_unique<Declared>();
  d->source = py::reinterpret_borrow<py::object>(declaration);
  if (!PyDict_Check(declaration.ptr())) bad_declaration("is no dict");
  py::dict spec = py::reinterpret_borrow<py::dict>(declaration);
  d->form.expects = text_of(*d, spec.attr("get")("expects"), "\"expects\"");
  py::object keys = spec.attr("get")("keys");
  if (!PyDict_Check(keys.ptr())) bad_declaration("holds no dict under \"keys\"");
  for (auto item : py::reinterpret_borrow<py::dict>(keys)) {
    Field field{};
    field.key = text_of(*d, item.first, "a key");
    if (!PyDict_Check(item.second.ptr()))
      bad_declaration("holds no dict for the key " + short_repr(item.first));
    py::object type = py::reinterpret_borrow<py::dict>(item.second).attr("get")("type");
    field.form = PyUnicode_Check(type.ptr()) ? value_form(type.cast<std::string>()) : nullptr;
    if (field.form == nullptr)
      bad_declaration("holds " + short_repr(type) + " as the type of " + short_repr(item.first));
    field.nullable = flag_of(item.second, "nullable");
    field.required = flag_of(item.second, "required");
    d->fields.push_back(field);
  }
  py::object pairs = spec.attr("get")("not_above", py::list());
  if (!PyList_Check(pairs.ptr())) bad_declaration("holds no list under \"not_above\"");
  for (py::handle pair : pairs) {
    if (!PyList_Check(pair.ptr()) && !PyTuple_Check(pair.ptr()))
      bad_declaration("holds " + short_repr(pair) + " in \"not_above\"");
    if (py::len(pair) != 2) bad_declaration("holds " + short_repr(pair) + " in \"not_above\"");
    const char* a = text_of(*d, pair[py::int_(0)], "a key of \"not_above\"");
    const char* b = text_of(*d, pair[py::int_(1)], "a key of \"not_above\"");
    d->relations.push_back({.kind = Relation::Kind::kNotAbove, .a = a, .b = b});
  }
  d->form.fields = d->fields;
  d->form.relations = d->relations;
  return d;
}

}  // namespace

const Form* utilities_descriptor_form() {
  // Every form made is kept: a walk may still hold one when the utilities change their declaration.
  // Never destroyed: the forms hold Python objects, which must not be released after the interpreter.
  static auto* made = new std::vector<std::unique_ptr<Declared>>();
  py::object utilities = py::module_::import(kUtilities);
  std::optional<py::object> declaration = attr_or_absent(utilities, interned("DESCRIPTOR_FORM"));
  if (!declaration || declaration->is_none()) return nullptr;
  for (const auto& d : *made) {
    if (d->source.is(*declaration)) return &d->form;
  }
  made->push_back(declared_form(*declaration));
  return &made->back()->form;
}

const Form& rule_set_form() { return kRuleSet; }
const Form& rule_set_version_form() { return kVersionOnly; }
const Form& column_form(bool continuous) { return continuous ? kContinuousColumn : kColumn; }
const Form& envelope_form() { return kEnvelope; }

const Form* rule_form(std::string_view name_value) {
  for (const Named& n : kRuleForms) {
    if (n.name == name_value) return n.form;
  }
  return nullptr;
}

}  // namespace orvik::bind::document
