// The two public-key fetchers, each behind its own time-bounded memo cache and re-entrant lock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bind/class_builder.hpp"
#include "bind/security/security.hpp"
#include "bind/security/token_validation.hpp"

namespace orvik::bind::security {

namespace {

constexpr int kCacheEntries = 1024;
constexpr int kCacheSeconds = 7200;

// The key's item `name`, or absent when the key has no such member.
std::optional<py::object> member_or_absent(py::handle key, py::handle name) {
  return owned_or_absent(PyObject_GetItem(key.ptr(), name.ptr()), PyExc_KeyError);
}

// Limits of one key download when the environment does not set them.
constexpr double kDefaultDeadlineSeconds = 10.0;
constexpr Py_ssize_t kDefaultMaxBytes = 1 << 20;
constexpr Py_ssize_t kReadChunk = 1 << 16;

using Clock = std::chrono::steady_clock;

// The environment's setting `getter`, or `fallback` when the environment has no such setting.
py::object setting(const char* getter, py::object fallback) {
  const std::optional<py::object> read = attr_or_absent(attr(state().module, state().env), py::str(getter));
  return read ? call(*read) : fallback;
}

double seconds_left(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// The limits of one download.
struct Limits {
  Clock::time_point deadline;
  py::object seconds;  // the deadline as set, for the error text
  Py_ssize_t max_bytes;
};

// A failed download raises the one text callers match on; its cause says what failed (a refused hop,
// the size cap, the deadline, the status, the transport), so a log shows which. No cause holds the
// token: a key download never carries one.
[[noreturn]] void download_failed(py::handle cause) {
  raise_from(PyExc_Exception, kKeyDownloadFailed, cause);
}

[[noreturn]] void download_failed(PyObject* cause_type, const py::str& why) {
  download_failed(owned(PyObject_CallOneArg(cause_type, why.ptr())));
}

[[noreturn]] void deadline_passed(const Limits& limits) {
  download_failed(PyExc_TimeoutError,
                  py::str("the key download did not end within its deadline of {} s").format(limits.seconds));
}

// The body, read as it arrives: a server that trickles it or sends more than the cap is given up at the
// deadline or at the cap. The socket's time-out is cut to what is left before each read, so no single
// read outlasts the deadline.
py::bytes read_body(py::handle response, const Limits& limits) {
  py::object raw = response.attr("raw");
  // The socket, where the client's response reaches it (the connection is public in the HTTP library).
  py::object sock = py::none();
  if (std::optional<py::object> connection = attr_or_absent(raw, py::str("connection")); connection) {
    if (!connection->is_none()) sock = attr_or_absent(*connection, py::str("sock")).value_or(py::none());
  }
  py::list chunks;
  Py_ssize_t total = 0;
  for (;;) {
    const double left = seconds_left(limits.deadline);
    if (!(left > 0)) deadline_passed(limits);
    if (!sock.is_none()) sock.attr("settimeout")(left);
    py::bytes chunk(raw.attr("read1")(std::min(kReadChunk, limits.max_bytes - total + 1),
                                      py::arg("decode_content") = true));
    const Py_ssize_t size = PyBytes_GET_SIZE(chunk.ptr());
    if (size == 0) break;
    total += size;
    if (total > limits.max_bytes) {
      download_failed(PyExc_ValueError,
                      py::str("the key body is larger than its cap of {} bytes").format(limits.max_bytes));
    }
    chunks.append(chunk);
  }
  return py::bytes().attr("join")(chunks);
}

// A transport error (the socket timed out, the connection or TLS failed, the status) as the download's
// failure; past the deadline that is the deadline, whichever read noticed it first. Other errors pass.
[[noreturn]] void fail_as_transport(const py::error_already_set& e, const Limits& limits) {
  if (!e.matches(state().transport_errors)) throw;  // called from the handler that caught `e`
  if (!(seconds_left(limits.deadline) > 0)) deadline_passed(limits);
  download_failed(e.value());
}

[[noreturn]] void refuse_plain_hop(py::handle hop) {
  download_failed(PyExc_ValueError,
                  py::str("refused: a hop of the key download came over plain HTTP ({})").format(hop));
}

[[noreturn]] void refuse_redirect(py::handle target) {
  download_failed(PyExc_ValueError, redirect_refusal(target));
}

// One key download on `client`, as the worker below runs it. A redirect may move the download within
// HTTPS only: one to a plain http:// address is refused before it is requested (a plain request would
// tell anyone on the path which keys are fetched), and a response that any hop brought over plain HTTP
// all the same is refused like a failed one. Each of the client's attempts waits at most what was left
// of the deadline when the download began; the body must arrive by the deadline and stay within the size
// cap. A redirect whose location cannot be read or resolved fails the download, that error its cause.
// The response comes back with its body read, so `json()` and `content` work as on any response.
py::object attempt(py::handle client, py::handle url, const Limits& limits) {
  py::object response;
  const HttpsRedirects redirects;
  try {
    const double left = seconds_left(limits.deadline);
    if (!(left > 0)) deadline_passed(limits);
    response = client.attr("get")(url, py::arg("stream") = true, py::arg("timeout") = left,
                                  py::arg("hooks") = redirects.hooks());
  } catch (const py::error_already_set& e) {
    if (py::object target = redirects.refused_hop(); !target.is_none()) refuse_redirect(target);
    if (py::object failure = redirects.hook_failure()) download_failed(failure);
    fail_as_transport(e, limits);
  }
  try {
    if (py::object hop = plain_http_hop(response); !hop.is_none()) refuse_plain_hop(hop);
    if (!truthy(response.attr("ok"))) {
      response.attr("raise_for_status")();  // the client's own error, which names the status
      download_failed(PyExc_ValueError, py::str("status {}").format(response.attr("status_code")));
    }
    response.attr("_content") = read_body(response, limits);
  } catch (const py::error_already_set& e) {
    response.attr("close")();
    fail_as_transport(e, limits);
  }
  response.attr("close")();
  return response;
}

// A download as its worker thread and the waiting caller share it; both touch it under the GIL only.
struct Download {
  py::object finished;  // a threading.Event, set when the worker has stored its outcome
  py::object response;
  std::exception_ptr error;
  bool done = false, abandoned = false;
};

// One key download, ended by the deadline whatever the server does. Every download gets its own
// client, which checks the server's certificate: a key taken from an unchecked connection would let
// anyone on the path sign tokens for every user. The HTTP client bounds each socket operation, not the
// whole: its retries repeat a wait, and a server that sends its head a byte at a time is never timed
// out. So the download runs on a worker thread and the caller waits for it until the deadline, then
// gives up; a worker left behind drops what it gets.
py::object download(py::handle url, const char* url_name) {
  const AuthenticatorState& s = state();
  // Checked before anything else: a plain request would tell anyone on the path which keys are fetched,
  // and its answer would be refused anyway.
  if (const std::string refusal = https_refusal(url, url_name, "for key downloads"); !refusal.empty())
    download_failed(PyExc_ValueError, py::str(refusal));
  const double seconds =
      py::float_(setting("get_key_download_deadline", py::float_(kDefaultDeadlineSeconds)));
  Limits limits{
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e9) : 0.0)),
      py::float_(seconds),
      py::int_(setting("get_key_download_max_bytes", py::int_(kDefaultMaxBytes))).cast<Py_ssize_t>()};

  py::object rest = patchable(s.module, "RestUtil");
  py::object client = rest.attr("request_with_retry")(py::arg("verify_ssl") = true);
  if (!(seconds_left(limits.deadline) > 0)) deadline_passed(limits);

  auto job = std::make_shared<Download>();
  job->finished = s.event();
  py::object target = py::cpp_function([job, client, url = py::reinterpret_borrow<py::object>(url), limits] {
    py::object response;
    std::exception_ptr error;
    try {
      response = attempt(client, url, limits);
    } catch (...) {
      error = std::current_exception();
    }
    if (job->abandoned) return;
    job->response = std::move(response);
    job->error = error;
    job->done = true;
    job->finished.attr("set")();
  });
  s.thread(py::arg("target") = target, py::arg("name") = "key-download", py::arg("daemon") = true)
      .attr("start")();
  job->finished.attr("wait")(std::max(seconds_left(limits.deadline), 0.0));
  if (!job->done) {
    job->abandoned = true;
    deadline_passed(limits);
  }
  if (job->error) std::rethrow_exception(job->error);
  return job->response;
}

py::object fetch_cloud_key(py::object access_token, py::object iam_public_keys_url) {
  const AuthenticatorState& s = state();
  py::object header = s.jwt.attr("get_unverified_header")(access_token);
  py::object kid;
  try {
    kid = header[s.kid];
  } catch (const py::error_already_set& e) {
    raise_while_handling(PyExc_ValueError, kInvalidToken, e);
  }

  py::object keys = download(iam_public_keys_url, "The key set's URL (iam_public_keys_url)").attr("json")();
  py::object match;
  for (py::handle key : keys) {
    // A key without an id cannot be the one the token names; skipping it keeps a single odd entry
    // in the set from failing every validation.
    const std::optional<py::object> key_id = member_or_absent(key, s.kid);
    if (key_id && compare_true(*key_id, kid, Py_EQ)) {
      match = py::reinterpret_borrow<py::object>(key);
      break;
    }
  }
  if (!match) raise(PyExc_ValueError, kInvalidToken);
  if (py::object(match[py::str("n")]).is_none() || py::object(match[py::str("e")]).is_none()) {
    raise(PyExc_ValueError, kInvalidToken);
  }
  // Without "alg" the key type decides the algorithm.
  py::object algorithm = member_or_absent(match, py::str("alg")).value_or(py::none());
  return s.pyjwk(match, py::arg("algorithm") = algorithm).attr("key");
}

py::object fetch_vantor_key(py::object iam_public_keys_url) {
  return download(iam_public_keys_url, "The public key's URL (iam_public_keys_url)")
      .attr("content")
      .attr("decode")("utf-8");
}

// The cachetools wrapper around `body`, which takes the name, text and signature of that function.
RegisteredFetcher cached_fetcher(py::module_& m, const char* lock_name, py::object body) {
  py::object lock = m.attr("RLock")();
  m.attr(lock_name) = lock;
  py::object cache = m.attr("TTLCache")(py::arg("maxsize") = kCacheEntries, py::arg("ttl") = kCacheSeconds);
  py::object wrapper = m.attr("cached")(py::arg("cache") = cache, py::arg("lock") = lock)(body);
  return {wrapper, cache, lock.attr("acquire"), lock.attr("release")};
}

}  // namespace

py::object cached_key(const RegisteredFetcher& registered, py::handle args) {
  call(registered.acquire);
  std::optional<py::object> hit;
  try {
    hit = owned_or_absent(PyObject_GetItem(registered.cache.ptr(), args.ptr()), PyExc_KeyError);
  } catch (const py::error_already_set&) {
    call(registered.release);  // the lock is let go before the error reaches the caller
    throw;
  }
  call(registered.release);
  return hit ? std::move(*hit) : py::object();
}

constexpr const char* kCloudDoc =
    "Verification key for a cloud token, cached per (access_token, iam_public_keys_url) for 7200\n"
    "seconds.\n\n"
    "access_token: the bare token; its header's \"kid\" names the key.\n"
    "iam_public_keys_url: URL of the key set. It is fetched over HTTPS only, every redirect hop too: a URL\n"
    "that does not start with https:// (letter case ignored) is refused before any request, and a redirect\n"
    "to an address that the HTTP client would request by any scheme but https (a plain http:// one, also\n"
    "when spelt with tabs or leading control characters, which the client drops) before that address is\n"
    "requested. The whole download, the client's retries included, ends within\n"
    "Env.get_key_download_deadline() seconds, and the body holds at most\n"
    "Env.get_key_download_max_bytes() bytes (10 and 1048576 when the environment has no such settings).\n"
    "Raises ValueError(\"The IAM token is invalid.\") for a header without \"kid\" or no usable key, and\n"
    "Exception(\"Failed while getting IAM public keys.\") for a failed, refused, too slow or too large\n"
    "download; its __cause__ is what failed: the client's error (a TLS or connection failure, the\n"
    "status), TimeoutError for the deadline, ValueError for a URL that is not HTTPS (\"The key set's URL\n"
    "(iam_public_keys_url) must be an https:// address: HTTPS is required for key downloads (its scheme\n"
    "is 'http'). Nothing was sent.\"), for a redirect that was not requested (\"refused: a redirect to\n"
    "ftp://127.0.0.1/keys, which is not https; it was not requested\", naming the address as the client\n"
    "would have requested it), for a response that a hop did bring over plain HTTP (\"refused: a hop of\n"
    "the key download came over plain HTTP (http://...)\") or for the size cap, or the error met reading\n"
    "or resolving a redirect's location (UnicodeDecodeError for one that is no UTF-8).";

constexpr const char* kVantorDoc =
    "Public key text (PEM) for Vantor tokens, cached per iam_public_keys_url for 7200 seconds.\n\n"
    "iam_public_keys_url: URL of the key. It is fetched over HTTPS only, every redirect hop too: a URL that\n"
    "does not start with https:// (letter case ignored) is refused before any request, and a redirect to an\n"
    "address that the HTTP client would request by any scheme but https (a plain http:// one, also when\n"
    "spelt with tabs or leading control characters, which the client drops) before that address is\n"
    "requested. The whole download, the client's retries included, ends within\n"
    "Env.get_key_download_deadline() seconds, and the body holds at most\n"
    "Env.get_key_download_max_bytes() bytes (10 and 1048576 when the environment has no such settings).\n"
    "Raises Exception(\"Failed while getting IAM public keys.\") for a failed, refused, too slow or too\n"
    "large download; its __cause__ is what failed: the client's error (a TLS or connection failure, the\n"
    "status), TimeoutError for the deadline, ValueError for a URL that is not HTTPS (naming\n"
    "iam_public_keys_url), for a redirect that was not requested (\"refused: a redirect to\n"
    "ftp://127.0.0.1/keys, which is not https; it was not requested\", naming the address as the client\n"
    "would have requested it), for a response that a hop did bring over plain HTTP (\"refused: a hop of\n"
    "the key download came over plain HTTP (http://...)\") or for the size cap, or the error met reading\n"
    "or resolving a redirect's location (UnicodeDecodeError for one that is no UTF-8).";

// The fetchers' arguments are their cache's key: refused, if at all, by the download they start.
constexpr const char* kCacheKey = "the cache's key, refused by the download it starts";

void register_key_fetchers(py::module_& m) {
  AuthenticatorState& s = state();
  s.cloud_fetcher = cached_fetcher(m, "cloud_pubkey_cache_lock",
                                   make_function(m, "get_cloud_pubkey",
                                                 {Param("access_token", Arg::any(kCacheKey)),
                                                  Param("iam_public_keys_url", Arg::any(kCacheKey))},
                                                 &fetch_cloud_key, kCloudDoc));
  m.attr("get_cloud_pubkey") = s.cloud_fetcher.wrapper;
  s.vantor_fetcher = cached_fetcher(
      m, "vantor_pubkey_cache_lock",
      make_function(m, "get_vantor_pubkey", {Param("iam_public_keys_url", Arg::any(kCacheKey))},
                    &fetch_vantor_key, kVantorDoc));
  m.attr("get_vantor_pubkey") = s.vantor_fetcher.wrapper;
}

}  // namespace orvik::bind::security
