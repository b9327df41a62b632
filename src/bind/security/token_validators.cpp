// The validators of the two token flavours: cloud tokens against a downloaded key set, Vantor tokens
// against one downloaded public key, plus the internal caller's shared credential.
#include <array>
#include <string_view>
#include <vector>

#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"
#include "bind/security/security.hpp"
#include "core/security/secret_compare.hpp"

namespace orvik::bind::security {

namespace {

// The registered validator classes with their own __init__ and validate, so Authenticator can tell
// when a class was replaced or changed. Strong references, never released: the module outlives them.
struct Registered {
  PyObject* cls = nullptr;
  PyObject* init = nullptr;
  PyObject* validate = nullptr;
};
Registered registered_cloud, registered_vantor;

PyObject* own_member(py::handle cls, py::handle name) {
  return PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name.ptr());
}

Registered remember(py::handle cls) {
  const Names& n = names();
  Registered r{cls.ptr(), own_member(cls, n.init), own_member(cls, n.validate)};
  Py_XINCREF(r.cls);
  Py_XINCREF(r.init);
  Py_XINCREF(r.validate);
  return r;
}

void init_validator(py::object self, py::object access_token, py::object iam_public_keys_url,
                    py::object verify_exp) {
  self.attr("access_token") = std::move(access_token);
  self.attr("iam_public_keys_url") = std::move(iam_public_keys_url);
  self.attr("verify_exp") = std::move(verify_exp);
}

py::object decode(const py::module_& m, py::handle token, py::handle key, py::handle options) {
  const Names& n = names();
  py::object algorithms = get(m, n.algorithms_list);
  py::object decode_fn = get(get(m, n.jwt), n.decode);
  PyObject* const args[] = {token.ptr(), key.ptr(), algorithms.ptr(), options.ptr()};
  return call(decode_fn, args, 0, n.decode_keywords);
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

bool has_internal_prefix(const py::module_& m, py::handle token) {
  py::object prefix = get(m, names().internal_prefix);
  if (PyUnicode_Check(token.ptr()) && PyUnicode_Check(prefix.ptr())) {
    Py_ssize_t r = PyUnicode_Tailmatch(token.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0) throw py::error_already_set();
    return r == 1;
  }
  return truthy(token.attr("startswith")(prefix));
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

py::dict internal_claims(const py::module_& m) {
  py::object internal = m.attr("INTERNAL_SERVICE");
  py::dict claims;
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

py::dict vantor_claims(py::handle payload) {
  py::object get_claim = payload.attr("get");
  py::object uid = get_claim("uid");
  py::dict claims;
  claims["name"] = get_claim("username");
  claims["email"] = get_claim("email");
  claims["sub"] = get_claim("sub");
  claims["iam_id"] = uid;
  py::dict account;
  account["bss"] = uid;
  claims["account"] = account;
  claims["iat"] = get_claim("iat");
  claims["exp"] = get_claim("exp");
  return claims;
}

Params validator_params() {
  return {"access_token", "iam_public_keys_url", Param("verify_exp", py::bool_(true))};
}

}  // namespace

py::object validate_cloud(const py::module_& m, py::handle token, py::handle url, py::handle verify_exp) {
  const Names& n = names();
  PyObject* const fetch_args[] = {token.ptr(), url.ptr()};
  py::object key = call(get(m, n.get_cloud_pubkey), fetch_args);
  py::dict options;
  options[n.verify_iat] = py::bool_(false);
  options[n.verify_exp] = verify_exp;
  return decode(m, token, key, options);
}

py::object validate_vantor(const py::module_& m, py::handle token, py::handle url, py::handle verify_exp) {
  if (has_internal_prefix(m, token)) {
    py::object content = read_credentials(m);
    if (!is_internal_credential(token, content))
      raise_text(PyExc_ValueError, "The service access token is invalid.");
    return internal_claims(m);
  }
  const Names& n = names();
  PyObject* const fetch_args[] = {url.ptr()};
  py::object key = call(get(m, n.get_vantor_pubkey), fetch_args);
  py::dict options;
  options[n.verify_iat] = py::bool_(false);
  options[n.verify_aud] = py::bool_(false);
  options[n.verify_exp] = verify_exp;
  return vantor_claims(decode(m, token, key, options));
}

bool is_registered_validator(const char* name, py::handle cls) {
  const Registered& r =
      std::string_view(name) == "CloudTokenAuthenticator" ? registered_cloud : registered_vantor;
  if (cls.ptr() != r.cls) return false;
  const Names& n = names();
  PyObject* init = own_member(cls, n.init);
  PyObject* validate = init == nullptr ? nullptr : own_member(cls, n.validate);
  if (PyErr_Occurred()) throw py::error_already_set();
  return init == r.init && validate == r.validate;
}

void register_token_validators(py::module_& m) {
  auto members = [](py::handle self) {
    const Names& n = names();
    return std::array<py::object, 3>{get(self, n.access_token), get(self, n.iam_public_keys_url),
                                     get(self, n.verify_exp)};
  };
  ClassBuilder cloud(m, "CloudTokenAuthenticator",
                     "Class to authenticate the access token in Cloud environment.");
  cloud.def("__init__", validator_params(), init_validator)
      .def(
          "validate", {},
          [m, members](py::object self) {
            auto [token, url, verify_exp] = members(self);
            return validate_cloud(m, token, url, verify_exp);
          },
          "Verifies the token against the key set and returns its whole payload.");
  registered_cloud = remember(cloud.cls());

  ClassBuilder vantor(m, "VantorTokenAuthenticator",
                      "Class to authenticate the access token in Vantor environment.");
  vantor.def("__init__", validator_params(), init_validator)
      .def(
          "validate", {},
          [m, members](py::object self) {
            auto [token, url, verify_exp] = members(self);
            return validate_vantor(m, token, url, verify_exp);
          },
          "Verifies the token against the platform's public key (or the internal caller's credential) "
          "and returns its claims: name, email, sub, iam_id, account and, for user tokens, iat and exp.");
  registered_vantor = remember(vantor.cls());
}

}  // namespace orvik::bind::security
