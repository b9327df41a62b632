// The declared forms of the mappings that callers hand to the sentinel builder and to the security
// classes: the builder's settings and a token's claims. Like the stored documents' forms
// (bind/document_form.hpp), each is data read by the one validator, which holds a mapping to its form
// before the entry does any work; the near-spelling test and the error texts read the same form.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/document_form.hpp"

namespace orvik::bind::settings {

namespace py = pybind11;

// SentinelBuilder's drift_detection_input: the keys it reads at its top level and in its nested
// "model_drift" and "data_drift" mappings; a key spelt near one of them is refused. The switches are
// truth values or numbers, never texts, except that the quality gate's switch keeps its reading of
// "false" and "False" (and takes "true" and "True"); the score is None or a callable; the two nested
// settings are mappings. The values that the builder's own validation reads (problem type, label,
// feature and categorical columns) and the number settings are left to those checks, which give their
// fixed texts and fixes.
const document::Form& builder_settings_form();

// The end of every refusal of the builder's settings.
inline constexpr const char* kSettingsFix = "Correct the settings.";

// The customer's score function, as the refusals of a score that cannot be called describe it: the
// builder's "score" setting and the score argument of AccuracySentinel.generate.
inline constexpr const char* kScoreFunction = "the score is the customer's score function, a callable";

// The end of AccuracySentinel.generate's refusal of a score that cannot be called (a fitted model given
// in place of its score function): kScoreFunction, what the function does and what to pass.
const char* score_argument_fix();

// User's claims, as Authenticator.authenticate() returns them: a mapping whose "account" is a mapping
// and whose "authn", when present, is None or a mapping. Any other claim may be absent (it reads as
// None) and any other key is kept unread; keys are never held to near spellings, since an identity
// service, not a person, writes them.
const document::Form& user_claims_form();

// The end of every refusal of a user's claims.
inline constexpr const char* kClaimsFix =
    "Pass the claims mapping that Authenticator.authenticate() returns.";

}  // namespace orvik::bind::settings
