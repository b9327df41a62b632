// Authenticator: parses a request's bearer value, picks the token flavour from the environment and
// translates the validators' expiry, algorithm and type errors into fixed texts.
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"
#include "bind/security/security.hpp"

namespace orvik::bind::security {

namespace {

constexpr const char* kTokenSlot = "_Authenticator__access_token";
constexpr const char* kUrlSlot = "_Authenticator__iam_public_keys_url";

py::object parse_bearer(const py::object& pattern, py::handle value) {
  if (!truthy(value)) raise_text(PyExc_ValueError, kInvalidToken);
  py::object match = pattern.attr("search")(value);
  if (match.is_none()) raise_text(PyExc_ValueError, kInvalidToken);
  return match.attr("group")(1).attr("strip")();
}

py::object run_validator(const py::module_& m, py::handle self) {
  const Names& n = names();
  const char* flavour =
      truthy(get(self, n.is_vantor)) ? "VantorTokenAuthenticator" : "CloudTokenAuthenticator";
  py::object cls = m.attr(flavour);
  py::object token = get(self, n.access_token);
  py::object url = get(self, n.iam_public_keys_url);
  py::object verify_exp = get(self, n.verify_exp);
  // A validator keeps nothing after validate(), so while the class is the registered one its work
  // runs without building the throw-away object first.
  if (is_registered_validator(flavour, cls)) {
    return flavour[0] == 'V' ? validate_vantor(m, token, url, verify_exp)
                             : validate_cloud(m, token, url, verify_exp);
  }
  PyObject* const args[] = {token.ptr(), url.ptr(), verify_exp.ptr()};
  py::object validator = call(cls, args, 0, n.validator_keywords);
  return get(validator, n.validate)();
}

py::object authenticate(const py::module_& m, py::object self) {
  try {
    return run_validator(m, self);
  } catch (const py::error_already_set& e) {
    py::object jwt = m.attr("jwt");
    if (e.matches(jwt.attr("ExpiredSignatureError"))) raise_in_place_of(e, PyExc_ValueError, kExpiredToken);
    if (e.matches(jwt.attr("InvalidAlgorithmError")) || e.matches(PyExc_TypeError)) {
      raise_in_place_of(e, PyExc_ValueError, kInvalidToken);
    }
    throw;
  }
}

}  // namespace

void register_authenticator(py::module_& m) {
  py::object pattern = py::module_::import("re").attr("compile")("[B|b]earer(.*)");
  ClassBuilder builder(m, "Authenticator", "Class to authenticate the user token.");
  builder
      .def_property(
          "access_token", [](py::object self) -> py::object { return self.attr(kTokenSlot); },
          [pattern](py::object self, py::object value) {
            self.attr(kTokenSlot) = parse_bearer(pattern, value);
          },
          "The bare token; assigning a bearer value (\"Bearer <token>\") parses it.")
      .def_property(
          "iam_public_keys_url", [](py::object self) -> py::object { return self.attr(kUrlSlot); },
          [](py::object self, py::object value) {
            if (!truthy(value)) raise_text(PyExc_ValueError, "The IAM public keys url is invalid.");
            self.attr(kUrlSlot) = value;
          },
          "URL of the key set (cloud) or public key (Vantor); a null or empty URL is refused.")
      .def("__init__", {"bearer_token", Param("verify_exp", py::bool_(true))},
           [m](py::object self, py::object bearer_token, py::object verify_exp) {
             self.attr("access_token") = bearer_token;
             py::object env = m.attr("Env");
             py::object is_vantor = env.attr("is_vantor")();
             self.attr("is_vantor") = is_vantor;
             self.attr("iam_public_keys_url") = truthy(is_vantor)
                                                    ? env.attr("get_vantor_iam_public_keys_url")()
                                                    : env.attr("get_cloud_iam_public_keys_url")();
             self.attr("verify_exp") = verify_exp;
           })
      .def(
          "authenticate", {}, [m](py::object self) { return authenticate(m, self); },
          "Validates the token with the validator of the platform flavour and returns its claims mapping. "
          "An expired token raises ValueError(\"The IAM Token expired.\"); a disallowed algorithm or a "
          "malformed key set raises ValueError(\"The IAM token is invalid.\").");
}

}  // namespace orvik::bind::security
