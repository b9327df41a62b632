// The two public-key fetchers, each behind its own time-bounded memo cache and re-entrant lock.
#include "bind/security/security.hpp"

namespace orvik::bind::security {

namespace {

constexpr int kCacheEntries = 1024;
constexpr int kCacheSeconds = 7200;

// The key's item `name`, or a null handle when the key has no such member.
py::object member_or_null(py::handle key, py::handle name) {
  PyObject* value = PyObject_GetItem(key.ptr(), name.ptr());
  if (value != nullptr) return py::reinterpret_steal<py::object>(value);
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
  PyErr_Clear();
  return py::object();
}

// Every download gets its own client, which checks the server's certificate: a key taken from an
// unchecked connection would let anyone on the path sign tokens for every user.
py::object download(py::handle url) {
  py::object rest = patchable(authenticator_state().module, "RestUtil");
  py::object client = rest.attr("request_with_retry")(py::arg("verify_ssl") = true);
  py::object response = client.attr("get")(url);
  if (!truthy(response.attr("ok"))) raise_text(PyExc_Exception, kKeyDownloadFailed);
  return response;
}

py::object fetch_cloud_key(py::object access_token, py::object iam_public_keys_url) {
  const AuthenticatorState& s = authenticator_state();
  py::object header = s.jwt.attr("get_unverified_header")(access_token);
  py::object kid;
  try {
    kid = header[s.kid];
  } catch (const py::error_already_set& e) {
    raise_in_place_of(e, PyExc_ValueError, kInvalidToken);
  }

  py::object keys = download(iam_public_keys_url).attr("json")();
  py::object match;
  for (py::handle key : keys) {
    // A key without an id cannot be the one the token names; skipping it keeps a single odd entry
    // in the set from failing every validation.
    py::object key_id = member_or_null(key, s.kid);
    if (key_id && compare_true(key_id, kid, Py_EQ)) {
      match = py::reinterpret_borrow<py::object>(key);
      break;
    }
  }
  if (!match) raise_text(PyExc_ValueError, kInvalidToken);
  if (py::object(match[py::str("n")]).is_none() || py::object(match[py::str("e")]).is_none()) {
    raise_text(PyExc_ValueError, kInvalidToken);
  }
  // Without "alg" the key type decides the algorithm.
  py::object algorithm = member_or_null(match, py::str("alg"));
  if (!algorithm) algorithm = py::none();
  return s.pyjwk(match, py::arg("algorithm") = algorithm).attr("key");
}

py::object fetch_vantor_key(py::object iam_public_keys_url) {
  return download(iam_public_keys_url).attr("content").attr("decode")("utf-8");
}

// The cachetools wrapper around `body`, which takes the name, text and signature of that function.
py::object cached_fetcher(py::module_& m, const char* lock_name, py::object body) {
  py::object lock = m.attr("RLock")();
  m.attr(lock_name) = lock;
  py::object cache = m.attr("TTLCache")(py::arg("maxsize") = kCacheEntries, py::arg("ttl") = kCacheSeconds);
  return m.attr("cached")(py::arg("cache") = cache, py::arg("lock") = lock)(body);
}

}  // namespace

void register_key_fetchers(py::module_& m) {
  m.attr("get_cloud_pubkey") = cached_fetcher(
      m, "cloud_pubkey_cache_lock",
      make_function(m, "get_cloud_pubkey", {"access_token", "iam_public_keys_url"}, &fetch_cloud_key,
                    "Verification key for the token: downloads the key set at `iam_public_keys_url` and "
                    "returns the key named by the token header's \"kid\". Cached per (token, url) for 7200 "
                    "seconds."));
  m.attr("get_vantor_pubkey") = cached_fetcher(
      m, "vantor_pubkey_cache_lock",
      make_function(m, "get_vantor_pubkey", {"iam_public_keys_url"}, &fetch_vantor_key,
                    "Public key text (PEM) downloaded from `iam_public_keys_url`. Cached per url for 7200 "
                    "seconds."));
}

}  // namespace orvik::bind::security
