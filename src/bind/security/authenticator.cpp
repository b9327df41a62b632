// Authenticator: parses a request's bearer value, picks the token flavour from the environment and
// translates the validators' expiry, missing-claim, algorithm and type errors into fixed texts.
#include <optional>

#include "bind/arguments.hpp"
#include "bind/builtin_method.hpp"
#include "bind/class_builder.hpp"
#include "bind/cpython_private.hpp"
#include "bind/security/security.hpp"
#include "bind/security/token_validation.hpp"
#include "core/security/url_text.hpp"

namespace orvik::bind::security {

namespace {

// The token after the first "Bearer", "bearer" or "|earer" of `text`, with surrounding white space
// removed: what the search "[B|b]earer(.*)" and strip() give on a value of one line. `found` is false
// when the word is absent. `control` tells that the value holds a control character before its trailing
// white space (a tab only where it may stand, around the token): a line break followed by more text
// would carry a second header line, and such a value is no bearer value at all.
struct Scan {
  bool found = false, control = false;
  Py_ssize_t start = 0, end = 0;
};

// White space that may end a header value: blanks, tabs, carriage returns, line feeds and the Unicode
// spaces that are no control characters.
template <typename Char>
bool trailing_space(Char c) {
  const auto code = static_cast<char32_t>(c);
  if (code == '\t' || code == '\r' || code == '\n') return true;
  return Py_UNICODE_ISSPACE(code) && !orvik::security::is_control_character(code);
}

template <typename Char>
Scan scan_bearer(const Char* text, Py_ssize_t length) {
  static constexpr char kWord[] = "earer";
  Scan scan;
  Py_ssize_t end = length;
  while (end > 0 && trailing_space(text[end - 1])) --end;
  for (Py_ssize_t i = 0; i < end; ++i) {
    const auto code = static_cast<char32_t>(text[i]);
    if (code != '\t' && orvik::security::is_control_character(code)) {
      scan.control = true;
      return scan;
    }
  }
  Py_ssize_t at = 0;
  for (;; ++at) {
    if (at + 6 > end) return scan;
    const Char first = text[at];
    if (first != 'B' && first != 'b' && first != '|') continue;
    Py_ssize_t i = 0;
    while (i < 5 && text[at + 1 + i] == static_cast<Char>(kWord[i])) ++i;
    if (i == 5) break;
  }
  scan.found = true;
  Py_ssize_t start = at + 6;
  while (start < end && Py_UNICODE_ISSPACE(text[start])) ++start;
  for (Py_ssize_t i = start; i < end; ++i) {
    if (text[i] == '\t') scan.control = true;
  }
  scan.start = start;
  scan.end = end;
  return scan;
}

Scan scan_bearer(PyObject* text) {
  const void* data = PyUnicode_DATA(text);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
      return scan_bearer(static_cast<const Py_UCS1*>(data), length);
    case PyUnicode_2BYTE_KIND:
      return scan_bearer(static_cast<const Py_UCS2*>(data), length);
    default:
      return scan_bearer(static_cast<const Py_UCS4*>(data), length);
  }
}

// The bare token of a bearer value, given as the argument `arg_name`. A control character in the value
// (a line break with a second header line behind it, say) makes it no token at all; no refusal quotes
// the value. A value that is not text is refused naming the argument: the header value is always text.
py::object parse_bearer(py::handle value, const char* arg_name) {
  if (!truthy(value)) raise(PyExc_ValueError, kInvalidToken);
  Arg::text().check(value, arg_name);
  const Scan scan = scan_bearer(value.ptr());
  if (!scan.found || scan.control) raise(PyExc_ValueError, kInvalidToken);
  return owned(PyUnicode_Substring(value.ptr(), scan.start, scan.end));
}

// True while `cls` is the registered validator class with its own __init__ and validate.
bool unchanged(const RegisteredValidator& registered, py::handle cls) {
  if (!cls.is(registered.cls)) return false;
  const AuthenticatorState& s = state();
  PyObject* members = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  const std::optional<py::object> init = dict_get(members, s.init);
  const std::optional<py::object> validate = dict_get(members, s.validate);
  return init && init->is(registered.init) && validate && validate->is(registered.validate);
}

// self.<name>, read straight from the stored slot while the class's property is the registered one
// (which returns that slot), so a request does not pay for two property calls.
py::object member(py::handle self, const py::object& property, const py::str& name, const py::str& slot) {
  PyObject* found = cpython::type_lookup(Py_TYPE(self.ptr()), name.ptr());
  return attr(self, found == property.ptr() ? slot : name);
}

py::object run_validator(py::handle self) {
  const AuthenticatorState& s = state();
  const bool vantor = truthy(attr(self, s.is_vantor));
  const RegisteredValidator& registered = vantor ? s.vantor : s.cloud;
  py::object cls = attr(s.module, registered.name);
  py::object token = member(self, s.token_property, s.access_token, s.token_slot);
  py::object url = member(self, s.url_property, s.iam_public_keys_url, s.url_slot);
  py::object verify_exp = attr(self, s.verify_exp);
  // A validator keeps nothing after validate(), so while the class is the registered one its work
  // runs without building the throw-away object first.
  if (unchanged(registered, cls)) {
    return vantor ? validate_vantor(token, url, verify_exp) : validate_cloud(token, url, verify_exp);
  }
  PyObject* const args[] = {token.ptr(), url.ptr(), verify_exp.ptr()};
  py::object validator = call(cls, args, 0, s.validator_keywords);
  return attr(validator, s.validate)();
}

constexpr const char* kAuthenticateDoc =
    "authenticate($self)\n--\n\n"
    "Validates the token with the platform's validator and returns its claims mapping.\n\n"
    "Cloud: the token's whole payload. Vantor: name, email, sub, iam_id, account, iat and exp. Internal\n"
    "caller: six fixed claims whose sub_type is SERVICE_ID (its credential is no signed token: no exp).\n"
    "A signed token of either flavour must carry \"exp\", also when verify_exp is false.\n"
    "Translated into ValueError: jwt.ExpiredSignatureError (\"The IAM Token expired.\"); "
    "jwt.MissingRequiredClaimError\n"
    "(no \"exp\"), jwt.InvalidAlgorithmError and any TypeError (\"The IAM token is invalid.\").\n"
    "Passed through unchanged: PyJWT's other verification errors (jwt.InvalidSignatureError, "
    "jwt.DecodeError,\n"
    "jwt.InvalidAudienceError, jwt.ImmatureSignatureError: every jwt.InvalidTokenError); the key fetchers'\n"
    "ValueError(\"The IAM token is invalid.\") and Exception(\"Failed while getting IAM public keys.\"),\n"
    "whose __cause__ tells what failed; ValueError(\"The service access token is invalid.\"); KeyError and\n"
    "jwt.PyJWKError from a malformed key set; OSError from the internal caller's credential file.\n"
    "So a service refuses the request on jwt.InvalidTokenError and ValueError, and treats the others as\n"
    "its own failure.";

py::object authenticate(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind_arguments("Authenticator.authenticate", {}, args, nargs, kwnames, nullptr);
  try {
    return run_validator(self);
  } catch (const py::error_already_set& e) {
    const AuthenticatorState& s = state();
    if (e.matches(s.expired_error)) raise_while_handling(PyExc_ValueError, kExpiredToken, e);
    if (e.matches(s.algorithm_error) || e.matches(s.missing_claim_error) || e.matches(PyExc_TypeError)) {
      raise_while_handling(PyExc_ValueError, kInvalidToken, e);
    }
    throw;
  }
}

// self.<name> = value, stored straight into the slot by `store` while the class's property is the
// registered one (whose setter does just that).
template <typename Store>
void assign(py::handle self, const py::object& property, const py::str& name, py::handle value, Store store) {
  if (cpython::type_lookup(Py_TYPE(self.ptr()), name.ptr()) == property.ptr()) {
    store(value);
  } else {
    checked(PyObject_SetAttr(self.ptr(), name.ptr(), value.ptr()));
  }
}

void store_token(py::handle self, py::handle value, const char* arg_name) {
  py::object token = parse_bearer(value, arg_name);
  checked(PyObject_SetAttr(self.ptr(), state().token_slot.ptr(), token.ptr()));
}

void store_url(py::handle self, py::handle value) {
  if (!truthy(value)) raise(PyExc_ValueError, "The IAM public keys url is invalid.");
  // The key download reads it as a URL's text; anything else would fail only at the first request.
  Arg::text().check(value, "iam_public_keys_url");
  checked(PyObject_SetAttr(self.ptr(), state().url_slot.ptr(), value.ptr()));
}

py::object init_authenticator(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[] = {nullptr, Py_True};
  bind_arguments("Authenticator.__init__", {"bearer_token", "verify_exp"}, args, nargs, kwnames, slots);
  // Handed to the token's decoding as its expiry switch, read by its truth: a text or a list would
  // switch the expiry check by a truth the caller did not mean. The switches' one kind holds it.
  Arg::truth().check(slots[1], "verify_exp");
  const AuthenticatorState& s = state();
  assign(self, s.token_property, s.access_token, slots[0],
         [&](py::handle v) { store_token(self, v, "bearer_token"); });
  py::object env = attr(s.module, s.env);
  py::object is_vantor = call_method(env, s.is_vantor);
  checked(PyObject_SetAttr(self.ptr(), s.is_vantor.ptr(), is_vantor.ptr()));
  py::object url = call_method(env, truthy(is_vantor) ? s.vantor_url_getter : s.cloud_url_getter);
  assign(self, s.url_property, s.iam_public_keys_url, url, [&](py::handle v) { store_url(self, v); });
  checked(PyObject_SetAttr(self.ptr(), s.verify_exp.ptr(), slots[1]));
  return py::none();
}

constexpr const char* kInitDoc =
    "__init__($self, bearer_token, verify_exp=True)\n--\n\n"
    "Parses the request's bearer value; takes the platform flavour and its key URL from the environment.\n\n"
    "bearer_token: the Authorization header value, \"Bearer <token>\" (\"bearer\" also matches, \"BEARER\" "
    "not).\n"
    "verify_exp: true refuses expired tokens; false accepts them.\n"
    "Raises ValueError(\"The IAM token is invalid.\") for an empty value, a value without the word, or a\n"
    "value holding a control character: trailing blanks, tabs, carriage returns and line feeds are dropped,\n"
    "but a line break with more text behind it is refused, as is any other control character (a tab\n"
    "inside the token included). The error never quotes the value. ValueError(\"The IAM public keys url\n"
    "is invalid.\") when the environment gives no key URL. TypeError naming bearer_token when a non-empty\n"
    "value is not a str, and naming verify_exp when it is no truth value (True, False, a number or None,\n"
    "which reads as false; a text, a list ... are refused before anything else).";

PyMethodDef init_def = {
    "__init__",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&builtin_entry<&init_authenticator>)),
    METH_FASTCALL | METH_KEYWORDS, kInitDoc};
PyMethodDef authenticate_def = {
    "authenticate",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&builtin_entry<&authenticate>)),
    METH_FASTCALL | METH_KEYWORDS, kAuthenticateDoc};

}  // namespace

void register_authenticator(py::module_& m) {
  AuthenticatorState& s = state();
  ClassBuilder builder(
      m, "Authenticator",
      "Class to authenticate the user token.\n\n"
      "Reads the environment through Env, whose stand-in takes these variables: ENABLE_VANTOR (\"true\"\n"
      "picks the Vantor flavour, anything else the cloud one) and CLOUD_IAM_PUBLIC_KEYS_URL or\n"
      "VANTOR_IAM_PUBLIC_KEYS_URL (the flavour's key URL), read when the object is built;\n"
      "KEY_DOWNLOAD_DEADLINE_SECONDS (default 10: the whole key download, retries included) and\n"
      "KEY_DOWNLOAD_MAX_BYTES (default 1048576: the largest key body), read at each key download.\n"
      "The internal caller's credential is the file named by the module constant\n"
      "VEXA_SERVICE_CREDENTIALS_PATH.");
  s.token_slot = interned(builder.mangled("access_token").c_str());
  s.url_slot = interned(builder.mangled("iam_public_keys_url").c_str());
  builder
      .def_property(
          "access_token", [](py::object self) -> py::object { return attr(self, state().token_slot); },
          [](py::object self, py::object value) { store_token(self, value, "access_token"); },
          Arg::any("a bearer value, a text: the setter refuses a false one as an invalid token (ValueError) "
                   "and another that is no text (TypeError)"),
          "The bare token. Assigning a bearer value (\"Bearer <token>\") parses it as the constructor does; "
          "a\n"
          "refused value raises ValueError(\"The IAM token is invalid.\") and keeps the old token.")
      .def_property(
          "iam_public_keys_url", [](py::object self) -> py::object { return attr(self, state().url_slot); },
          [](py::object self, py::object value) { store_url(self, value); },
          Arg::any("a URL, a text: the setter refuses a false one as an invalid URL (ValueError) and another "
                   "that is no text (TypeError)"),
          "URL of the cloud key set or the Vantor public key. Assigning a null or empty URL raises\n"
          "ValueError(\"The IAM public keys url is invalid.\"); another value that is no text raises\n"
          "TypeError naming iam_public_keys_url.");
  // Built once per request by a service: constructor and authenticate are built-in methods.
  add_builtin_method(builder.cls(), init_def);
  add_builtin_method(builder.cls(), authenticate_def);
  s.token_property = builder.cls().attr("__dict__")[s.access_token];
  s.url_property = builder.cls().attr("__dict__")[s.iam_public_keys_url];
}

}  // namespace orvik::bind::security
