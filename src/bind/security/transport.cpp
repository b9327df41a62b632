// Checks on what travels over HTTP: that an address is https before anything is sent to it, that a
// redirect is followed to https only, that every hop of a response came over TLS, and that a text put
// into a header holds no control character.
#include <string>
#include <string_view>

#include "bind/boundary.hpp"
#include "bind/security/security.hpp"
#include "core/security/url_text.hpp"

namespace orvik::bind::security {

namespace {

std::string utf8_text(py::handle text) {
  py::object utf8 = owned(PyUnicode_AsUTF8String(text.ptr()));
  return std::string(PyBytes_AS_STRING(utf8.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(utf8.ptr())));
}

// A configured address must itself start with https://, though the client would also clean
// "<TAB>https://..." up to an https address: the configuration is refused, never repaired. Whatever
// starts so, the client requests over TLS.
bool https_url(py::handle url) {
  return PyUnicode_Check(url.ptr()) && orvik::security::is_https_url(utf8_text(url));
}

// The location of `response` as the HTTP library's redirect handling reads it, or None for a response
// that is no redirect by its own is_redirect (a redirect status with a Location header): the header,
// which the HTTP parser decoded as latin-1, is taken back to its bytes and read as UTF-8. Only the
// response is read, so a client need offer nothing but get.
py::object redirect_location(py::handle response) {
  if (!truthy(response.attr("is_redirect"))) return py::none();
  py::object location = item(response.attr("headers"), "location");
  return call(cached_attr("requests.sessions", "to_native_string"), location.attr("encode")("latin1"),
              py::str("utf8"));
}

// The address the client requests after `response`, or None for a response that is no redirect. Its
// location is resolved by the steps and functions of the HTTP library's redirect handling: a location
// starting with "//" takes the response's scheme; urlparse drops leading control characters and spaces
// and removes tabs and line breaks anywhere; what is left without a host is joined to the response's
// URL. The location's own text is no guide: "ht<TAB>tp://host/" is a plain request for http://host/.
py::object redirect_target(py::handle response) {
  py::object location = redirect_location(response);
  if (location.is_none()) return location;
  py::handle urlparse = cached_attr("requests.sessions", "urlparse");
  py::handle to_native_string = cached_attr("requests.sessions", "to_native_string");
  py::handle requote_uri = cached_attr("requests.sessions", "requote_uri");
  py::object url = response.attr("url");
  if (truthy(location.attr("startswith")("//"))) {
    location = py::str(":").attr("join")(
        py::make_tuple(call(to_native_string, call(urlparse, url).attr("scheme")), location));
  }
  py::object parsed = call(urlparse, location);
  py::object target = parsed.attr("geturl")();
  target = truthy(parsed.attr("netloc"))
               ? call(requote_uri, target)
               : call(cached_attr("requests.sessions", "urljoin"), url, call(requote_uri, target));
  return call(to_native_string, target);
}

// Whether the client would request `url` over TLS: it picks the transport by the parsed scheme, letter
// case ignored. Every other scheme (http, an unknown or an empty one) is refused.
bool https_scheme(py::handle url) {
  py::object scheme = call(cached_attr("requests.sessions", "urlparse"), url).attr("scheme").attr("lower")();
  return compare_true(scheme, py::str("https"), Py_EQ);
}

}  // namespace

py::object plain_http_hop(py::handle response) {
  for (py::handle hop : response.attr("history")) {
    py::object url = hop.attr("url");
    if (!https_url(url)) return url;
  }
  py::object url = response.attr("url");
  return https_url(url) ? py::object(py::none()) : url;
}

py::str redirect_refusal(py::handle target) {
  return py::str("refused: a redirect to {}, which is not https; it was not requested").format(target);
}

HttpsRedirects::HttpsRedirects() : outcome_(std::make_shared<Outcome>()) {
  hook_ = py::cpp_function(
      [outcome = outcome_](py::object response, const py::kwargs&) -> py::object {
        py::object target;
        try {
          target = redirect_target(response);
          if (target.is_none() || https_scheme(target)) return py::none();
        } catch (const py::error_already_set& e) {
          outcome->failure = py::reinterpret_borrow<py::object>(e.value());
          throw;
        }
        outcome->refused = target;
        response.attr("close")();
        raise(PyExc_ValueError, redirect_refusal(target));
      },
      py::name("https_redirects_only"));
}

py::dict HttpsRedirects::hooks() const {
  py::dict hooks;
  hooks["response"] = hook_;
  return hooks;
}

// Only the scheme of the URL is quoted: the rest may hold a user name and password.
std::string https_refusal(py::handle url, std::string_view setting, std::string_view purpose) {
  if (https_url(url)) return {};
  std::string what;
  if (!PyUnicode_Check(url.ptr())) {
    what = "it is " + (url.is_none() ? std::string("None")
                                     : "a " + std::string(Py_TYPE(url.ptr())->tp_name) + ", not a text");
  } else {
    const std::string text = utf8_text(url);
    const std::string_view scheme = orvik::security::url_scheme(text);
    what = scheme.empty() || scheme.size() > 32 ? std::string("it does not start with https://")
                                                : "its scheme is '" + std::string(scheme) + "'";
  }
  return std::string(setting) + " must be an https:// address: HTTPS is required " + std::string(purpose) +
         " (" + what + "). Nothing was sent.";
}

bool holds_control_character(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) return false;
  const int kind = PyUnicode_KIND(text.ptr());
  const void* data = PyUnicode_DATA(text.ptr());
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
  for (Py_ssize_t i = 0; i < length; ++i) {
    if (orvik::security::is_control_character(static_cast<char32_t>(PyUnicode_READ(kind, data, i))))
      return true;
  }
  return false;
}

}  // namespace orvik::bind::security
