// Checks on what travels over HTTP: that every hop of a response came over TLS, and that a text put
// into a header holds no control character.
#include <string_view>

#include "bind/boundary.hpp"
#include "bind/security/security.hpp"
#include "core/security/url_text.hpp"

namespace orvik::bind::security {

namespace {

bool https_url(py::handle url) {
  if (!PyUnicode_Check(url.ptr())) return false;
  py::object utf8 = owned(PyUnicode_AsUTF8String(url.ptr()));
  return orvik::security::is_https_url(
      std::string_view(PyBytes_AS_STRING(utf8.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(utf8.ptr()))));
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

bool fetched_over_https(py::handle response) { return plain_http_hop(response).is_none(); }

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
