// Binding parts of the token and credentials modules, and the few error helpers they share.
//
// Outside components (Environment, RestUtil, SERVICE_ID, the client errors) and PyJWT are bound as
// names of the owning module when it loads and looked up there at every use, as a Python module's
// globals are, so callers and tests can swap them.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"

namespace orvik::bind::security {

namespace py = pybind11;

inline constexpr const char* kInvalidToken = "The IAM token is invalid.";
inline constexpr const char* kExpiredToken = "The IAM Token expired.";
inline constexpr const char* kKeyDownloadFailed = "Failed while getting IAM public keys.";

// Interned attribute and keyword names of the validation path, made once per process: validation
// runs for every request, so each name is hashed once rather than rebuilt from C text per call.
struct Names {
  py::str jwt, decode, get_cloud_pubkey, get_vantor_pubkey, algorithms_list, internal_prefix;
  py::str access_token, iam_public_keys_url, verify_exp, is_vantor, validate, init;
  py::str verify_iat, verify_aud, key, options;
  py::tuple decode_keywords;     // ("jwt", "key", "algorithms", "options")
  py::tuple validator_keywords;  // ("access_token", "iam_public_keys_url", "verify_exp")
};
const Names& names();

// getattr(obj, name) with an interned name.
inline py::object get(py::handle obj, py::handle name) {
  PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (value == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}

// fn(*args, **dict(zip(keywords, args[n_positional:]))) without building a tuple or a dict.
template <std::size_t N>
py::object call(py::handle fn, PyObject* const (&args)[N], std::size_t n_positional = N,
                py::handle keywords = py::handle()) {
  PyObject* result = PyObject_Vectorcall(fn.ptr(), args, n_positional, keywords.ptr());
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

// Raises a new `type` error with the fixed `text`.
[[noreturn]] inline void raise_text(PyObject* type, const char* text) {
  PyErr_SetString(type, text);
  throw py::error_already_set();
}

// Raises a new `type` error with the fixed `text` in place of the caught one, which stays reachable
// as its context, as an error raised inside an except clause would.
[[noreturn]] void raise_in_place_of(const py::error_already_set& caught, PyObject* type, const char* text);

// Raises an instance of the error class `type` built from `args`, as `raise type(*args)` does.
[[noreturn]] void raise_instance(py::handle type, const py::tuple& args);

// authenticator: module names, constants, the three classes, the cached key fetchers.
void register_authenticator_names(py::module_& m);
void register_authenticator(py::module_& m);
void register_token_validators(py::module_& m);
void register_key_fetchers(py::module_& m);

// user
void register_user(py::module_& m);

// The validators' work for given members, used by Authenticator when neither validator class has
// been replaced or changed.
py::object validate_cloud(const py::module_& m, py::handle token, py::handle url, py::handle verify_exp);
py::object validate_vantor(const py::module_& m, py::handle token, py::handle url, py::handle verify_exp);
// True while `cls` is the validator class `name` as registered, with its own __init__ and validate.
bool is_registered_validator(const char* name, py::handle cls);

// apikey_fetcher
void register_apikey_fetcher(py::module_& m);

}  // namespace orvik::bind::security
