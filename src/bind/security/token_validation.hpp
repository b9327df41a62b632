// What the authenticator module's binding parts (names, Authenticator, validators, key fetchers) share
// on the token validation path: its messages, its state, the cached key lookup and the validators' work.
//
// Outside components (Environment, RestUtil, SERVICE_ID) and the module's own constants and key
// fetchers are names of the module, read there at every use as a Python module's globals are, so
// callers and tests can swap them. PyJWT, the bearer pattern and the interned names of the validation
// path are resolved once, into the state.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>

#include "bind/boundary.hpp"
#include "bind/module_state.hpp"

namespace orvik::bind::security {

namespace py = pybind11;

inline constexpr const char* kInvalidToken = "The IAM token is invalid.";
inline constexpr const char* kExpiredToken = "The IAM Token expired.";
inline constexpr const char* kKeyDownloadFailed = "Failed while getting IAM public keys.";

// A key fetcher as registered: the cachetools wrapper with the cache and lock its closure holds.
struct RegisteredFetcher {
  py::object wrapper, cache, acquire, release;
};

// A validator class as registered, with its own __init__ and validate, so Authenticator can tell when
// the module's class was replaced or changed.
struct RegisteredValidator {
  py::str name;  // the module attribute that names the class, interned
  py::object cls, init, validate;
};

// Validation runs for every request, so the names it reads are interned once rather than rebuilt from C
// text at each call.
struct AuthenticatorState {
  py::module_ module;
  py::module_ jwt;
  py::object pyjwk;
  py::object open;  // builtins.open
  py::str decode, get_cloud_pubkey, get_vantor_pubkey, algorithms_list, internal_prefix;
  py::str access_token, iam_public_keys_url, verify_exp, is_vantor, validate, init;
  py::str verify_iat, verify_aud, require, kid;
  py::tuple required_claims;                         // ("exp",): a signed token that never expires is refused
  py::str env, vantor_url_getter, cloud_url_getter;  // "Env" and its two URL getters
  py::object expired_error, algorithm_error;         // jwt.ExpiredSignatureError, jwt.InvalidAlgorithmError
  py::object missing_claim_error;                    // jwt.MissingRequiredClaimError
  // What a key download's transport may raise: requests' and urllib3's errors and OSError.
  py::tuple transport_errors;
  py::object thread, event;      // threading.Thread, threading.Event
  py::str token_slot, url_slot;  // the private __access_token and __iam_public_keys_url, as mangled
  py::object token_property, url_property;  // Authenticator's properties as registered
  py::tuple decode_keywords;                // ("jwt", "key", "algorithms", "options")
  py::tuple validator_keywords;             // ("access_token", "iam_public_keys_url", "verify_exp")
  RegisteredValidator cloud, vantor;
  RegisteredFetcher cloud_fetcher, vantor_fetcher;
};
inline AuthenticatorState& state() { return module_state<AuthenticatorState>(); }

// The live cache entry for `args` of a registered fetcher, looked up as its wrapper does (under its
// lock, with a key equal to hashkey(*args)), or a null object when there is none.
py::object cached_key(const RegisteredFetcher& registered, py::handle args);

// fetcher(*args): the module's key fetcher `name`, called with `args` by position. While it is the
// registered wrapper, a key it holds is taken from its cache here, without the wrapper's Python frames;
// on a miss the wrapper runs (and looks up once more, downloads and stores).
template <std::size_t N>
py::object fetch_key(const py::str& name, const RegisteredFetcher& registered, PyObject* const (&args)[N]) {
  py::object fetcher = attr(state().module, name);
  if (fetcher.is(registered.wrapper)) {
    py::object key = owned(PyTuple_New(N));
    for (std::size_t i = 0; i < N; ++i) {
      Py_INCREF(args[i]);
      PyTuple_SET_ITEM(key.ptr(), static_cast<Py_ssize_t>(i), args[i]);
    }
    if (py::object hit = cached_key(registered, key)) return hit;
  }
  return call(fetcher, args);
}

// The validators' work for given members, used by Authenticator while neither validator class has
// been replaced or changed.
py::object validate_cloud(py::handle token, py::handle url, py::handle verify_exp);
py::object validate_vantor(py::handle token, py::handle url, py::handle verify_exp);

}  // namespace orvik::bind::security
