// Authenticator: parses a request's bearer value, picks the token flavour from the environment and
// translates the validators' expiry, algorithm and type errors into fixed texts.
#include "bind/security/security.hpp"

namespace orvik::bind::security {

namespace {

constexpr const char* kTokenSlot = "_Authenticator__access_token";
constexpr const char* kUrlSlot = "_Authenticator__iam_public_keys_url";

py::object parse_bearer(py::handle value) {
  if (!truthy(value)) raise_text(PyExc_ValueError, kInvalidToken);
  py::object match = authenticator_state().bearer_pattern.attr("search")(value);
  if (match.is_none()) raise_text(PyExc_ValueError, kInvalidToken);
  py::object token = match.attr("group")(1).attr("strip")();
  // A control character inside the token (a carriage return that ended a header line, say) makes it
  // no token at all; the refusal does not quote it.
  if (holds_control_character(token)) raise_text(PyExc_ValueError, kInvalidToken);
  return token;
}

// True while `cls` is the registered validator class with its own __init__ and validate.
bool unchanged(const RegisteredValidator& registered, py::handle cls) {
  if (!cls.is(registered.cls)) return false;
  const AuthenticatorState& s = authenticator_state();
  PyObject* members = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  PyObject* init = PyDict_GetItemWithError(members, s.init.ptr());
  PyObject* validate = init == nullptr ? nullptr : PyDict_GetItemWithError(members, s.validate.ptr());
  if (PyErr_Occurred()) throw py::error_already_set();
  return init == registered.init.ptr() && validate == registered.validate.ptr();
}

// self.<name>, read straight from the stored slot while the class's property is the registered one
// (which returns that slot), so a request does not pay for two property calls.
py::object member(py::handle self, const py::object& property, const py::str& name, const py::str& slot) {
  PyObject* found = _PyType_Lookup(Py_TYPE(self.ptr()), name.ptr());
  return get(self, found == property.ptr() ? slot : name);
}

py::object run_validator(py::handle self) {
  const AuthenticatorState& s = authenticator_state();
  const bool vantor = truthy(get(self, s.is_vantor));
  py::object cls = patchable(s.module, vantor ? "VantorTokenAuthenticator" : "CloudTokenAuthenticator");
  py::object token = member(self, s.token_property, s.access_token, s.token_slot);
  py::object url = member(self, s.url_property, s.iam_public_keys_url, s.url_slot);
  py::object verify_exp = get(self, s.verify_exp);
  // A validator keeps nothing after validate(), so while the class is the registered one its work
  // runs without building the throw-away object first.
  if (unchanged(vantor ? s.vantor : s.cloud, cls)) {
    return vantor ? validate_vantor(token, url, verify_exp) : validate_cloud(token, url, verify_exp);
  }
  PyObject* const args[] = {token.ptr(), url.ptr(), verify_exp.ptr()};
  py::object validator = call(cls, args, 0, s.validator_keywords);
  return get(validator, s.validate)();
}

constexpr const char* kAuthenticateDoc =
    "Validates the token with the platform's validator and returns its claims mapping.\n\n"
    "Cloud: the token's whole payload. Vantor: name, email, sub, iam_id, account, iat and exp. Internal\n"
    "caller: six fixed claims whose sub_type is SERVICE_ID.\n"
    "Translated into ValueError: jwt.ExpiredSignatureError (\"The IAM Token expired.\"); "
    "jwt.InvalidAlgorithmError\n"
    "and any TypeError (\"The IAM token is invalid.\").\n"
    "Passed through unchanged: PyJWT's other verification errors (jwt.InvalidSignatureError, "
    "jwt.DecodeError,\n"
    "jwt.InvalidAudienceError, jwt.ImmatureSignatureError: every jwt.InvalidTokenError); the key fetchers'\n"
    "ValueError(\"The IAM token is invalid.\") and Exception(\"Failed while getting IAM public keys.\");\n"
    "ValueError(\"The service access token is invalid.\"); KeyError and jwt.PyJWKError from a malformed key\n"
    "set; the HTTP client's errors; OSError from the internal caller's credential file.\n"
    "So a service refuses the request on jwt.InvalidTokenError and ValueError, and treats the others as\n"
    "its own failure.";

py::object authenticate(py::object self) {
  try {
    return run_validator(self);
  } catch (const py::error_already_set& e) {
    const py::module_& jwt = authenticator_state().jwt;
    if (e.matches(jwt.attr("ExpiredSignatureError"))) raise_in_place_of(e, PyExc_ValueError, kExpiredToken);
    if (e.matches(jwt.attr("InvalidAlgorithmError")) || e.matches(PyExc_TypeError)) {
      raise_in_place_of(e, PyExc_ValueError, kInvalidToken);
    }
    throw;
  }
}

void init_authenticator(py::object self, py::object bearer_token, py::object verify_exp) {
  self.attr("access_token") = bearer_token;
  py::object env = patchable(authenticator_state().module, "Env");
  py::object is_vantor = env.attr("is_vantor")();
  self.attr("is_vantor") = is_vantor;
  self.attr("iam_public_keys_url") = truthy(is_vantor) ? env.attr("get_vantor_iam_public_keys_url")()
                                                       : env.attr("get_cloud_iam_public_keys_url")();
  self.attr("verify_exp") = verify_exp;
}

}  // namespace

void register_authenticator(py::module_& m) {
  ClassBuilder builder(m, "Authenticator", "Class to authenticate the user token.");
  builder
      .def_property(
          "access_token", [](py::object self) -> py::object { return self.attr(kTokenSlot); },
          [](py::object self, py::object value) { self.attr(kTokenSlot) = parse_bearer(value); },
          "The bare token. Assigning a bearer value (\"Bearer <token>\") parses it as the constructor does; "
          "a\n"
          "refused value raises ValueError(\"The IAM token is invalid.\") and keeps the old token.")
      .def_property(
          "iam_public_keys_url", [](py::object self) -> py::object { return self.attr(kUrlSlot); },
          [](py::object self, py::object value) {
            if (!truthy(value)) raise_text(PyExc_ValueError, "The IAM public keys url is invalid.");
            self.attr(kUrlSlot) = value;
          },
          "URL of the cloud key set or the Vantor public key. Assigning a null or empty URL raises\n"
          "ValueError(\"The IAM public keys url is invalid.\").")
      .def("__init__", {"bearer_token", Param("verify_exp", py::bool_(true))}, &init_authenticator,
           "Parses the request's bearer value; takes the platform flavour and its key URL from the "
           "environment.\n\n"
           "bearer_token: the Authorization header value, \"Bearer <token>\" (\"bearer\" also matches, "
           "\"BEARER\" not).\n"
           "verify_exp: true refuses expired tokens; false accepts them.\n"
           "Raises ValueError(\"The IAM token is invalid.\") for an empty value, a value without the word, "
           "or a\n"
           "token holding a control character; ValueError(\"The IAM public keys url is invalid.\") when the\n"
           "environment gives no key URL.")
      .def("authenticate", {}, &authenticate, kAuthenticateDoc);
  AuthenticatorState& s = authenticator_state();
  s.token_property = builder.cls().attr("__dict__")[s.access_token];
  s.url_property = builder.cls().attr("__dict__")[s.iam_public_keys_url];
}

}  // namespace orvik::bind::security
