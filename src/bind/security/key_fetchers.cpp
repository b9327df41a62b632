// The two public-key fetchers, each behind its own time-bounded memo cache and re-entrant lock.
#include <vector>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"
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

bool equal(py::handle a, py::handle b) { return compare_true(a, b, Py_EQ); }

// Every download gets its own client, which checks the server's certificate: a key taken from an
// unchecked connection would let anyone on the path sign tokens for every user.
py::object download(const py::module_& m, py::handle url) {
  py::object client = m.attr("RestUtil").attr("request_with_retry")(py::arg("verify_ssl") = true);
  py::object response = client.attr("get")(url);
  if (!truthy(response.attr("ok"))) raise_text(PyExc_Exception, kKeyDownloadFailed);
  return response;
}

py::object fetch_cloud_key(const py::module_& m, py::object access_token, py::object url) {
  py::object header = m.attr("jwt").attr("get_unverified_header")(access_token);
  py::str kid_name("kid");
  py::object kid;
  try {
    kid = header[kid_name];
  } catch (const py::error_already_set& e) {
    raise_in_place_of(e, PyExc_ValueError, kInvalidToken);
  }

  py::object keys = download(m, url).attr("json")();
  py::object match;
  for (py::handle key : keys) {
    // A key without an id cannot be the one the token names; skipping it keeps a single odd entry
    // in the set from failing every validation.
    py::object key_id = member_or_null(key, kid_name);
    if (key_id && equal(key_id, kid)) {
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
  return m.attr("PyJWK")(match, py::arg("algorithm") = algorithm).attr("key");
}

py::object fetch_vantor_key(const py::module_& m, py::object url) {
  return download(m, url).attr("content").attr("decode")("utf-8");
}

// The cachetools wrapper around `body`, named and signed as a module-level function would be.
py::object cached_fetcher(py::module_& m, const char* lock_name, py::object body) {
  py::object lock = m.attr("RLock")();
  m.attr(lock_name) = lock;
  py::object cache = m.attr("TTLCache")(py::arg("maxsize") = kCacheEntries, py::arg("ttl") = kCacheSeconds);
  py::object wrapper = m.attr("cached")(py::arg("cache") = cache, py::arg("lock") = lock)(body);
  return wrapper;
}

}  // namespace

void register_key_fetchers(py::module_& m) {
  // The cache's wrapper takes the name, text and signature of the signed function it wraps.
  m.attr("get_cloud_pubkey") =
      cached_fetcher(m, "cloud_pubkey_cache_lock",
                     make_function(
                         m, "get_cloud_pubkey", {"access_token", "iam_public_keys_url"},
                         [m](py::object access_token, py::object iam_public_keys_url) {
                           return fetch_cloud_key(m, access_token, iam_public_keys_url);
                         },
                         "Verification key for the token: downloads the key set at `iam_public_keys_url` and "
                         "returns the key "
                         "named by the token header's \"kid\". Cached per (token, url) for 7200 seconds."));
  m.attr("get_vantor_pubkey") = cached_fetcher(
      m, "vantor_pubkey_cache_lock",
      make_function(
          m, "get_vantor_pubkey", {"iam_public_keys_url"},
          [m](py::object iam_public_keys_url) { return fetch_vantor_key(m, iam_public_keys_url); },
          "Public key text (PEM) downloaded from `iam_public_keys_url`. Cached per url for 7200 seconds."));
}

}  // namespace orvik::bind::security
