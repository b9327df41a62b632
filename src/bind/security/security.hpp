// Binding parts of the token and credentials modules, and the few error helpers they share.
//
// Outside components (Environment, RestUtil, SERVICE_ID, the client errors) and PyJWT are bound as
// names of the owning module when it loads and looked up there at every use, as a Python module's
// globals are, so callers and tests can swap them.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

namespace orvik::bind::security {

namespace py = pybind11;

inline constexpr const char* kInvalidToken = "The IAM token is invalid.";
inline constexpr const char* kExpiredToken = "The IAM Token expired.";
inline constexpr const char* kKeyDownloadFailed = "Failed while getting IAM public keys.";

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

// apikey_fetcher
void register_apikey_fetcher(py::module_& m);

}  // namespace orvik::bind::security
