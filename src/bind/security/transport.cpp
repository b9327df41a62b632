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

bool https_url(py::handle url) {
  return PyUnicode_Check(url.ptr()) && orvik::security::is_https_url(utf8_text(url));
}

// The address a redirect leads to, resolved as the HTTP client resolves its location (a location
// without a scheme takes the response's; one without a host is joined to the response's URL), or None
// for a response that is no redirect.
py::object redirect_target(py::handle response) {
  if (!truthy(response.attr("is_redirect"))) return py::none();
  py::object url = response.attr("url");
  py::str location(response.attr("headers")[py::str("location")]);
  if (truthy(location.attr("startswith")("//"))) {
    location = py::str("{}:{}").format(cached_attr("urllib.parse", "urlparse")(url).attr("scheme"), location);
  }
  if (!truthy(cached_attr("urllib.parse", "urlparse")(location).attr("netloc")))
    return cached_attr("urllib.parse", "urljoin")(url, location);
  return location;
}

// Whether the client would send its request for `url` over plain HTTP: it picks the transport by the
// address's start, letter case ignored.
bool plain_http_url(py::handle url) {
  return PyUnicode_Check(url.ptr()) && orvik::security::is_plain_http_url(utf8_text(url));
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

HttpsRedirects::HttpsRedirects() : refused_(std::make_shared<py::object>(py::none())) {
  hook_ = py::cpp_function(
      [refused = refused_](py::object response, const py::kwargs&) -> py::object {
        py::object target = redirect_target(response);
        if (target.is_none() || !plain_http_url(target)) return py::none();
        *refused = target;
        response.attr("close")();
        raise(PyExc_ValueError, py::str("refused: a redirect to plain HTTP ({})").format(target));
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
