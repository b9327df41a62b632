// The validators of the two token flavours: cloud tokens against a downloaded key set, Vantor tokens
// against one downloaded public key, plus the internal caller's shared credential.
#include <string_view>

#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"
#include "bind/security/security.hpp"
#include "core/security/secret_compare.hpp"

namespace orvik::bind::security {

namespace {

void init_validator(py::object self, py::object access_token, py::object iam_public_keys_url, py::object verify_exp) {
  self.attr("access_token") = std::move(access_token);
  self.attr("iam_public_keys_url") = std::move(iam_public_keys_url);
  self.attr("verify_exp") = std::move(verify_exp);
}

py::object decode(const py::module_& m, py::handle token, py::handle key, py::dict options) {
  return m.attr("jwt").attr("decode")(py::arg("jwt") = token, py::arg("key") = key,
                                      py::arg("algorithms") = m.attr("ALL_ASYMMETRIC_ALGORITHMS"),
                                      py::arg("options") = std::move(options));
}

py::object validate_cloud(const py::module_& m, py::object self) {
  py::object token = self.attr("access_token");
  py::object key = m.attr("get_cloud_pubkey")(token, self.attr("iam_public_keys_url"));
  py::dict options;
  options["verify_iat"] = false;
  options["verify_exp"] = self.attr("verify_exp");
  return decode(m, token, key, std::move(options));
}

// The UTF-8 bytes of a text; lone surrogates are kept as their own bytes so that two texts give
// equal bytes exactly when they are equal.
py::bytes utf8_bytes(py::handle text) {
  PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
  if (bytes == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(bytes);
}

// The internal caller proves itself with the token the deployment placed in the credentials file.
// The comparison takes the same time wherever the two differ, so timing cannot reveal the token
// byte by byte.
bool is_internal_credential(py::handle token, py::handle content) {
  if (!PyUnicode_Check(token.ptr()) || !PyUnicode_Check(content.ptr())) return false;
  py::bytes given = utf8_bytes(token);
  py::bytes expected = utf8_bytes(content);
  return orvik::security::equal_constant_time(std::string_view(given), std::string_view(expected));
}

py::object read_credentials(const py::module_& m) {
  py::object file = import_cached("builtins").attr("open")(m.attr("VEXA_SERVICE_CREDENTIALS_PATH"));
  py::object content;
  try {
    content = file.attr("read")();
  } catch (py::error_already_set&) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return content;
}

py::dict validate_vantor(const py::module_& m, py::object self) {
  py::object token = self.attr("access_token");
  py::dict claims;
  if (truthy(token.attr("startswith")(m.attr("INTERNAL_SERVICE_TOKEN_PREFIX")))) {
    py::object content = read_credentials(m);
    if (!is_internal_credential(token, content)) {
      raise_text(PyExc_ValueError, "The service access token is invalid.");
    }
    py::object internal = m.attr("INTERNAL_SERVICE");
    claims["name"] = internal;
    claims["email"] = internal;
    claims["sub"] = internal;
    claims["sub_type"] = m.attr("SERVICE_ID");
    claims["iam_id"] = internal;
    py::dict account;
    account["bss"] = internal;
    claims["account"] = account;
    return claims;
  }

  py::object key = m.attr("get_vantor_pubkey")(self.attr("iam_public_keys_url"));
  py::dict options;
  options["verify_iat"] = false;
  options["verify_aud"] = false;
  options["verify_exp"] = self.attr("verify_exp");
  py::object payload = decode(m, token, key, std::move(options));
  py::object get = payload.attr("get");
  py::object uid = get("uid");
  claims["name"] = get("username");
  claims["email"] = get("email");
  claims["sub"] = get("sub");
  claims["iam_id"] = uid;
  py::dict account;
  account["bss"] = uid;
  claims["account"] = account;
  claims["iat"] = get("iat");
  claims["exp"] = get("exp");
  return claims;
}

std::vector<Param> validator_params() { return {"self", "access_token", "iam_public_keys_url", {"verify_exp", py::bool_(true)}}; }

}  // namespace

void register_token_validators(py::module_& m) {
  ClassBuilder(m, "CloudTokenAuthenticator", py::tuple(), "Class to authenticate the access token in Cloud environment.")
      .def_with_signature("__init__", validator_params(), init_validator, py::arg("access_token"),
                          py::arg("iam_public_keys_url"), py::arg("verify_exp") = true)
      .def(
          "validate", [m](py::object self) { return validate_cloud(m, self); },
          "Verifies the token against the key set and returns its whole payload.");

  ClassBuilder(m, "VantorTokenAuthenticator", py::tuple(),
               "Class to authenticate the access token in Vantor environment.")
      .def_with_signature("__init__", validator_params(), init_validator, py::arg("access_token"),
                          py::arg("iam_public_keys_url"), py::arg("verify_exp") = true)
      .def(
          "validate", [m](py::object self) { return validate_vantor(m, self); },
          "Verifies the token against the platform's public key (or the internal caller's credential) "
          "and returns its claims: name, email, sub, iam_id, account and, for user tokens, iat and exp.");
}

}  // namespace orvik::bind::security
