// What the authenticator module imports, its constants, and its state.
#include "bind/security/security.hpp"
#include "bind/security/token_validation.hpp"

namespace orvik::bind::security {

void register_authenticator_names(py::module_& m) {
  m.attr("re") = py::module_::import("re");
  m.attr("RLock") = py::module_::import("threading").attr("RLock");
  m.attr("jwt") = py::module_::import("jwt");
  m.attr("PyJWK") = py::module_::import("jwt.api_jwk").attr("PyJWK");
  m.attr("Env") = py::module_::import("orvik_dralk_utils.joblib.utils.environment").attr("Environment");
  m.attr("RestUtil") = py::module_::import("orvik_dralk_utils.joblib.utils.rest_util").attr("RestUtil");
  m.attr("SERVICE_ID") = py::module_::import("orvik_dralk_utils.joblib.utils.constants").attr("SERVICE_ID");
  py::module_ cachetools = py::module_::import("cachetools");
  m.attr("cached") = cachetools.attr("cached");
  m.attr("TTLCache") = cachetools.attr("TTLCache");

  // The algorithms a token may be signed with, kept as a module attribute and looked up by the
  // interned name set below.
  py::list algorithms;
  for (const char* name : {"RS256", "RS384", "RS512", "ES256", "ES384", "ES512"}) algorithms.append(name);
  m.attr("ALL_ASYMMETRIC_ALGORITHMS") = algorithms;
  m.attr("INTERNAL_SERVICE") = "internal-service";
  m.attr("VEXA_SERVICE_CREDENTIALS_PATH") = "/vxh/.vslavox/mzh-the";
  m.attr("INTERNAL_SERVICE_TOKEN_PREFIX") = "vexa-";

  // Later lookups read their names from this module at call time (the validator class, Env,
  // RestUtil), so a name replaced on the module takes effect at the next request.
  AuthenticatorState& s = state();
  s.module = m;
  s.jwt = py::module_::import("jwt");
  s.open = py::module_::import("builtins").attr("open");
  s.pyjwk = m.attr("PyJWK");
  s.decode = interned("decode");
  s.get_cloud_pubkey = interned("get_cloud_pubkey");
  s.get_vantor_pubkey = interned("get_vantor_pubkey");
  s.algorithms_list = interned("ALL_ASYMMETRIC_ALGORITHMS");
  s.internal_prefix = interned("INTERNAL_SERVICE_TOKEN_PREFIX");
  s.access_token = interned("access_token");
  s.iam_public_keys_url = interned("iam_public_keys_url");
  s.verify_exp = interned("verify_exp");
  s.is_vantor = interned("is_vantor");
  s.validate = interned("validate");
  s.init = interned("__init__");
  s.verify_iat = interned("verify_iat");
  s.verify_aud = interned("verify_aud");
  s.require = interned("require");
  // "exp" is demanded of every signed token, also when verify_exp is false.
  s.required_claims = py::make_tuple(interned("exp"));
  s.kid = interned("kid");
  s.env = interned("Env");
  s.vantor_url_getter = interned("get_vantor_iam_public_keys_url");
  s.cloud_url_getter = interned("get_cloud_iam_public_keys_url");
  // authenticate matches these three to turn them into ValueError with fixed texts.
  s.expired_error = s.jwt.attr("ExpiredSignatureError");
  s.algorithm_error = s.jwt.attr("InvalidAlgorithmError");
  s.missing_claim_error = s.jwt.attr("MissingRequiredClaimError");
  // fail_as_transport reports errors of these types as a failed key download; any other error
  // passes through unchanged.
  s.transport_errors = py::make_tuple(py::module_::import("requests").attr("RequestException"),
                                      py::module_::import("urllib3").attr("exceptions").attr("HTTPError"),
                                      py::handle(PyExc_OSError));
  py::module_ threading = py::module_::import("threading");
  s.thread = threading.attr("Thread");
  s.event = threading.attr("Event");
  // Keyword names for the decode call, in the order its argument values are given.
  s.decode_keywords =
      py::make_tuple(interned("jwt"), interned("key"), interned("algorithms"), interned("options"));
  // Same order as the token, URL and verify_exp array that run_validator passes to the validator
  // class by keyword.
  s.validator_keywords = py::make_tuple(s.access_token, s.iam_public_keys_url, s.verify_exp);
}

}  // namespace orvik::bind::security
