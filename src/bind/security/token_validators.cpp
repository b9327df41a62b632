// The validators of the two token flavours: cloud tokens against a downloaded key set, Vantor tokens
// against one downloaded public key, plus the internal caller's shared credential.
#include <string_view>

#include "bind/class_builder.hpp"
#include "bind/security/security.hpp"
#include "bind/security/token_validation.hpp"
#include "core/security/secret_compare.hpp"

namespace orvik::bind::security {

namespace {

// Records the class together with the __init__ and validate found in its own __dict__, not through
// inheritance, so Authenticator can later compare the module's current class and functions against
// these by identity.
RegisteredValidator registered(const char* name, py::handle cls) {
  const AuthenticatorState& s = state();
  return {interned(name), py::reinterpret_borrow<py::object>(cls), cls.attr("__dict__")[s.init],
          cls.attr("__dict__")[s.validate]};
}

// The three values are kept as plain attributes; the validate members read them back at each call,
// so a value reassigned on an instance after construction is the one validated.
void init_validator(py::object self, py::object access_token, py::object iam_public_keys_url,
                    py::object verify_exp) {
  self.attr("access_token") = std::move(access_token);
  self.attr("iam_public_keys_url") = std::move(iam_public_keys_url);
  self.attr("verify_exp") = std::move(verify_exp);
}

// The module's algorithms list is read at every call, so a replaced list takes effect at once; all
// four arguments go to jwt.decode by keyword, in the order of decode_keywords.
py::object decode(py::handle token, py::handle key, py::handle options) {
  const AuthenticatorState& s = state();
  py::object algorithms = attr(s.module, s.algorithms_list);
  py::object decode_fn = attr(s.jwt, s.decode);
  PyObject* const args[] = {token.ptr(), key.ptr(), algorithms.ptr(), options.ptr()};
  return call(decode_fn, args, 0, s.decode_keywords);
}

// The UTF-8 bytes of a text; lone surrogates are kept as their own bytes so that two texts give
// equal bytes exactly when they are equal.
py::bytes utf8_bytes(py::handle text) {
  return py::reinterpret_borrow<py::bytes>(
      owned(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass")));
}

// The internal caller proves itself with the token the deployment placed in the credentials file.
// The comparison takes the same time wherever the two differ, so timing cannot reveal the token
// byte by byte.
bool is_internal_credential(py::handle token, py::handle content) {
  // A token or file content that is not text counts as a mismatch, so validate_vantor answers it
  // with its own ValueError rather than a TypeError.
  if (!PyUnicode_Check(token.ptr()) || !PyUnicode_Check(content.ptr())) return false;
  py::bytes given = utf8_bytes(token);
  py::bytes expected = utf8_bytes(content);
  return orvik::security::equal_constant_time(std::string_view(given), std::string_view(expected));
}

// Decides whether a token takes the internal-credential path; the module's prefix is read at each
// call.
bool has_internal_prefix(py::handle token) {
  const AuthenticatorState& s = state();
  py::object prefix = attr(s.module, s.internal_prefix);
  if (PyUnicode_Check(token.ptr()) && PyUnicode_Check(prefix.ptr())) {
    // Tailmatch with direction -1 tests the prefix over the whole token and returns 1 on a match
    // or -1 on error, which checked turns into the pending Python exception.
    return checked(static_cast<int>(PyUnicode_Tailmatch(token.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1))) ==
           1;
  }
  // Any other pairing, such as a tuple of prefixes, falls back to the token's own startswith, so
  // it behaves as the Python method would.
  return truthy(token.attr("startswith")(prefix));
}

// The path is read from the module at each call and the file is opened and read anew for every
// internal token, so a changed credential is seen at once.
py::object read_credentials() {
  py::object path = patchable(state().module, "VEXA_SERVICE_CREDENTIALS_PATH");
  py::object file = call(state().open, path);
  py::object content;
  try {
    content = file.attr("read")();
  } catch (py::error_already_set&) {
    // Closes the file before rethrowing, so a failed read does not leave it open until garbage
    // collection.
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return content;
}

// Six top-level claims; every identity field, including account.bss, carries INTERNAL_SERVICE, and
// sub_type carries SERVICE_ID, both read from the module at each call.
py::dict internal_claims() {
  const py::module_& m = state().module;
  py::object internal = patchable(m, "INTERNAL_SERVICE");
  py::dict claims;
  claims["name"] = internal;
  claims["email"] = internal;
  claims["sub"] = internal;
  claims["sub_type"] = patchable(m, "SERVICE_ID");
  claims["iam_id"] = internal;
  py::dict account;
  account["bss"] = internal;
  claims["account"] = account;
  return claims;
}

py::dict vantor_claims(py::handle payload) {
  // payload.get yields None for a claim that is absent, so a token without "username" still
  // returns claims, with name None.
  py::object get_claim = payload.attr("get");
  py::object uid = get_claim("uid");
  py::dict claims;
  claims["name"] = get_claim("username");
  claims["email"] = get_claim("email");
  claims["sub"] = get_claim("sub");
  // The payload's "uid" serves as both iam_id and account.bss.
  claims["iam_id"] = uid;
  py::dict account;
  account["bss"] = uid;
  claims["account"] = account;
  claims["iat"] = get_claim("iat");
  claims["exp"] = get_claim("exp");
  return claims;
}

// Reads the instance's attributes at call time and hands them to the shared validate_cloud, which
// Authenticator also calls directly.
py::object validate_cloud_member(py::object self) {
  const AuthenticatorState& s = state();
  return validate_cloud(attr(self, s.access_token), attr(self, s.iam_public_keys_url),
                        attr(self, s.verify_exp));
}

py::object validate_vantor_member(py::object self) {
  const AuthenticatorState& s = state();
  return validate_vantor(attr(self, s.access_token), attr(self, s.iam_public_keys_url),
                         attr(self, s.verify_exp));
}

// verify_exp defaults to True.
Params validator_params() {
  return {Param("access_token", Arg::any("a token, refused by the validator as an invalid token")),
          Param("iam_public_keys_url", Arg::any("the key URL, refused by the key download")),
          Param("verify_exp", py::bool_(true), Arg::truth())};
}

}  // namespace

py::object validate_cloud(py::handle token, py::handle url, py::handle verify_exp) {
  const AuthenticatorState& s = state();
  PyObject* const fetch_args[] = {token.ptr(), url.ptr()};
  // The cloud fetcher receives the token as well as the URL, so the key it returns can depend on
  // the token's header; a cached hit skips the wrapper's Python frames.
  py::object key = fetch_key(s.get_cloud_pubkey, s.cloud_fetcher, fetch_args);
  py::dict options;
  // Issued-at is not checked, expiry follows verify_exp, and "exp" must be present even when its
  // expiry is not enforced.
  options[s.verify_iat] = py::bool_(false);
  options[s.verify_exp] = verify_exp;
  options[s.require] = s.required_claims;
  return decode(token, key, options);
}

py::object validate_vantor(py::handle token, py::handle url, py::handle verify_exp) {
  // The internal path runs before any key fetch, so an internal token never triggers a key
  // download.
  if (has_internal_prefix(token)) {
    py::object content = read_credentials();
    if (!is_internal_credential(token, content))
      raise(PyExc_ValueError, "The service access token is invalid.");
    return internal_claims();
  }
  const AuthenticatorState& s = state();
  PyObject* const fetch_args[] = {url.ptr()};
  // The Vantor key depends on the URL alone, so each distinct URL has a single cache entry.
  py::object key = fetch_key(s.get_vantor_pubkey, s.vantor_fetcher, fetch_args);
  py::dict options;
  options[s.verify_iat] = py::bool_(false);
  // Unlike the cloud path, audience checking is switched off here.
  options[s.verify_aud] = py::bool_(false);
  options[s.verify_exp] = verify_exp;
  options[s.require] = s.required_claims;
  return vantor_claims(decode(token, key, options));
}

void register_token_validators(py::module_& m) {
  const char* cloud_init_doc =
      "Holds what validate() needs.\n\n"
      "access_token: the bare token, without the word Bearer.\n"
      "iam_public_keys_url: URL of the cloud key set (a JSON array of JSON Web Keys).\n"
      "verify_exp: true refuses expired tokens; false accepts them (True, False, a number or None, which\n"
      "reads as false: a text or a list raises TypeError naming it).";
  const char* vantor_init_doc =
      "Holds what validate() needs.\n\n"
      "access_token: the bare token, without the word Bearer; one starting with "
      "INTERNAL_SERVICE_TOKEN_PREFIX is\n"
      "the internal caller's credential.\n"
      "iam_public_keys_url: URL of the Vantor public key (PEM text).\n"
      "verify_exp: true refuses expired tokens; false accepts them (True, False, a number or None, which\n"
      "reads as false: a text or a list raises TypeError naming it).";
  ClassBuilder cloud(m, "CloudTokenAuthenticator",
                     "Class to authenticate the access token in Cloud environment.");
  cloud.def("__init__", validator_params(), &init_validator, cloud_init_doc)
      .def("validate", {}, &validate_cloud_member,
           "Verifies the token with the key its header's \"kid\" names (from get_cloud_pubkey) and returns "
           "its\n"
           "whole payload. The payload must hold \"exp\", whatever verify_exp says.\n\n"
           "Translates nothing (a payload without \"exp\" raises jwt.MissingRequiredClaimError): PyJWT's "
           "errors and the fetcher's errors, a TypeError from a malformed key "
           "set\n"
           "among them, pass through (Authenticator.authenticate translates some).");
  // Recorded right after the class is built, so Authenticator can later tell whether the module's
  // class, its __init__ or its validate was replaced.
  state().cloud = registered("CloudTokenAuthenticator", cloud.cls());

  ClassBuilder vantor(m, "VantorTokenAuthenticator",
                      "Class to authenticate the access token in Vantor environment.");
  vantor.def("__init__", validator_params(), &init_validator, vantor_init_doc)
      .def("validate", {}, &validate_vantor_member,
           "Returns the token's claims: for the internal caller six fixed claims, when the token equals the\n"
           "content of VEXA_SERVICE_CREDENTIALS_PATH (else ValueError(\"The service access token is "
           "invalid.\"));\n"
           "otherwise name, email, sub, iam_id, account, iat and exp of the payload verified with the key "
           "from\n"
           "get_vantor_pubkey; that payload must hold \"exp\", whatever verify_exp says.\n\n"
           "Translates nothing (a payload without \"exp\" raises jwt.MissingRequiredClaimError): PyJWT's "
           "errors, the fetcher's errors and OSError from the credential file "
           "pass\n"
           "through (Authenticator.authenticate translates some).");
  // The same record for the Vantor class, used in the same way.
  state().vantor = registered("VantorTokenAuthenticator", vantor.cls());
}

}  // namespace orvik::bind::security
