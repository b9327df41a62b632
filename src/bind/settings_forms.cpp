// The forms of the builder's settings and of a token's claims (bind/settings_forms.hpp says what each
// holds). Every key an entry reads is a line here.
#include "bind/settings_forms.hpp"

#include <string>

namespace orvik::bind::settings {

namespace {

using document::Field;
using document::Form;
using document::Raises;
using document::Type;

// The builder and User read these mappings with `get`: a value that is no mapping where one is read has
// always failed there with AttributeError, which callers catch.
constexpr Raises kNoGet = Raises::kAttributeError;

// ---- The builder's settings -------------------------------------------------------------------------

// Checked where the builder reads them, with their own texts: the validation's fixed errors for the
// problem type and the columns, the number checks (which name the fix for a number given as text) for
// the numbers.
constexpr Form kReadByTheBuilder{.type = Type::kAny, .expects = "any value"};

constexpr Form kSwitch{.type = Type::kSwitch,
                       .expects =
                           "a switch takes True or False (or a number), never a text, which would "
                           "count as true whatever it says, nor an array, which has no single truth value"};
constexpr const char* kGateTexts[] = {"false", "False", "true", "True"};
constexpr Form kGateSwitch{.type = Type::kSwitch,
                           .expects =
                               "the quality gate's switch takes True or False (or a number), or one of "
                               "the texts \"false\", \"False\", \"true\" and \"True\"",
                           .members = kGateTexts};
const std::string kScoreExpects = std::string(kScoreFunction) + " (or None until it is set)";
const Form kScore{.type = Type::kCallable, .expects = kScoreExpects.c_str()};

constexpr Field kModelDriftFields[] = {{"optimise", &kSwitch, /*nullable=*/true},
                                       {"score", &kScore, /*nullable=*/true},
                                       {"batch_size", &kReadByTheBuilder},
                                       {"check_for_ddm_quality", &kGateSwitch, /*nullable=*/true},
                                       {"ddm_quality_check_threshold", &kReadByTheBuilder}};
constexpr Form kModelDrift{.type = Type::kRecord,
                           .expects =
                               "\"model_drift\" takes a mapping of the sentinel's settings {\"optimise\", "
                               "\"score\", \"batch_size\", \"check_for_ddm_quality\", "
                               "\"ddm_quality_check_threshold\"}",
                           .fields = kModelDriftFields,
                           .wrong_type = kNoGet};

constexpr Field kDataDriftFields[] = {{"two_column_learner_limit", &kReadByTheBuilder},
                                      {"categorical_unique_threshold", &kReadByTheBuilder},
                                      {"user_overrides", &kReadByTheBuilder}};
constexpr Form kDataDrift{.type = Type::kRecord,
                          .expects =
                              "\"data_drift\" takes a mapping of the rule learning's settings "
                              "{\"two_column_learner_limit\", \"categorical_unique_threshold\", "
                              "\"user_overrides\"}",
                          .fields = kDataDriftFields,
                          .wrong_type = kNoGet};

// None for "enable_drift" makes the builder inert, as a false value does.
constexpr Field kBuilderFields[] = {{"enable_drift", &kSwitch, /*nullable=*/true},
                                    {"problem_type", &kReadByTheBuilder},
                                    {"label_column", &kReadByTheBuilder},
                                    {"feature_columns", &kReadByTheBuilder},
                                    {"categorical_columns", &kReadByTheBuilder},
                                    {"model_drift", &kModelDrift},
                                    {"data_drift", &kDataDrift}};
constexpr Form kBuilderSettings{.type = Type::kRecord,
                                .expects =
                                    "the builder takes a mapping of its settings {\"enable_drift\", "
                                    "\"problem_type\", \"label_column\", \"feature_columns\", "
                                    "\"categorical_columns\", \"model_drift\", \"data_drift\"}",
                                .fields = kBuilderFields,
                                .wrong_type = kNoGet};

// ---- A token's claims -------------------------------------------------------------------------------

constexpr Form kClaim{.type = Type::kAny, .expects = "any value"};

constexpr Field kAuthnFields[] = {
    {"iam_id", &kClaim}, {"name", &kClaim}, {"email", &kClaim}, {"sub", &kClaim}};
constexpr Form kAuthn{.type = Type::kRecord,
                      .expects =
                          "\"authn\" takes a mapping of the identity claims {\"iam_id\", \"name\", "
                          "\"email\", \"sub\"}",
                      .fields = kAuthnFields,
                      .near_spellings = false,
                      .wrong_type = kNoGet};

constexpr Field kAccountFields[] = {{"bss", &kClaim}};
constexpr Form kAccount{.type = Type::kRecord,
                        .expects = "\"account\" takes a mapping holding the account's \"bss\"",
                        .fields = kAccountFields,
                        .near_spellings = false,
                        .wrong_type = kNoGet};

// Without "account", its "bss" is looked up in None.
constexpr Field kClaimsFields[] = {{"authn", &kAuthn, /*nullable=*/true},
                                   {"account", &kAccount, /*nullable=*/false, /*required=*/true, kNoGet}};
constexpr Form kClaims{.type = Type::kRecord,
                       .expects = "a user is read from a claims mapping holding an \"account\" mapping",
                       .fields = kClaimsFields,
                       .near_spellings = false,
                       .wrong_type = kNoGet};

}  // namespace

const document::Form& builder_settings_form() { return kBuilderSettings; }

const char* score_argument_fix() {
  static const std::string fix =
      std::string(kScoreFunction) +
      " that takes a frame of feature rows and returns (probabilities, predictions); pass a function such as "
      "lambda rows: (model.predict_proba(rows), model.predict(rows)), not the model itself.";
  return fix.c_str();
}

const document::Form& user_claims_form() { return kClaims; }

}  // namespace orvik::bind::settings
