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
  return match.attr("group")(1).attr("strip")();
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
          "The bare token; assigning a bearer value (\"Bearer <token>\") parses it.")
      .def_property(
          "iam_public_keys_url", [](py::object self) -> py::object { return self.attr(kUrlSlot); },
          [](py::object self, py::object value) {
            if (!truthy(value)) raise_text(PyExc_ValueError, "The IAM public keys url is invalid.");
            self.attr(kUrlSlot) = value;
          },
          "URL of the key set (cloud) or public key (Vantor); a null or empty URL is refused.")
      .def("__init__", {"bearer_token", Param("verify_exp", py::bool_(true))}, &init_authenticator,
           "Parses `bearer_token` (\"Bearer <token>\") and takes the platform flavour and its key URL "
           "from the environment; `verify_exp` false accepts expired tokens.")
      .def("authenticate", {}, &authenticate,
           "Validates the token with the validator of the platform flavour and returns its claims mapping. "
           "An expired token raises ValueError(\"The IAM Token expired.\"); a disallowed algorithm or a "
           "malformed key set raises ValueError(\"The IAM token is invalid.\").");
  AuthenticatorState& s = authenticator_state();
  s.token_property = builder.cls().attr("__dict__")[s.access_token];
  s.url_property = builder.cls().attr("__dict__")[s.iam_public_keys_url];
}

}  // namespace orvik::bind::security
