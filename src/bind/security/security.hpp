// Binding parts of the token and credentials modules (one register_* each), and the transport checks
// they share.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace orvik::bind::security {

namespace py = pybind11;

// authenticator: module names and state, the three classes, the cached key fetchers.
void register_authenticator_names(py::module_& m);
void register_authenticator(py::module_& m);
void register_token_validators(py::module_& m);
void register_key_fetchers(py::module_& m);

// user
void register_user(py::module_& m);

// apikey_fetcher
void register_apikey_fetcher(py::module_& m);

// The URL of the first hop (a redirect before the response, or the response itself) that is not
// https, or None when every hop is.
py::object plain_http_hop(py::handle response);

// Empty when `url` is a text starting with https:// (letter case ignored); otherwise the text that refuses
// it before any request: `setting` names where the URL comes from, `purpose` says what HTTPS protects
// ("to send the bearer token"), and the text quotes the URL's scheme, never the URL itself.
std::string https_refusal(py::handle url, std::string_view setting, std::string_view purpose);

// True when the text (a str) holds a control character.
bool holds_control_character(py::handle text);

}  // namespace orvik::bind::security
