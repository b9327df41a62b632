// Binding parts of the token and credentials modules (one register_* each), and the transport checks
// they share.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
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

// The redirects an HTTP client may follow: https ones only. hooks() goes to the client's get as its
// `hooks`, which the client hands on to the HTTP library: before a redirect is followed, the hook reads
// the location from the response and resolves it as the library does (its clean-up of control
// characters, tabs and spaces included), needing nothing of the client itself. An address the client
// would request over anything but https (plain http, an unknown or no scheme) is never requested: the
// hook raises ValueError there, and refused_hop() gives that address to the caller, which reports it as
// its own refusal. An error the hook meets while reading or resolving a location (one that is no UTF-8,
// an address the URL parser rejects) passes out of the client's get, and hook_failure() keeps it for
// the caller to report as its own failure.
// Why a redirect to `target` was refused: the address the client would have requested, by a scheme other
// than https, and that it was never requested. A response that a hop did bring over plain HTTP is told
// apart by its own text, since its request went out.
py::str redirect_refusal(py::handle target);

class HttpsRedirects {
 public:
  HttpsRedirects();
  py::dict hooks() const;
  // The address the hook refused, as the client would have requested it, or None.
  py::object refused_hop() const { return outcome_->refused; }
  // The error the hook met while reading or resolving a location, or a null handle.
  py::object hook_failure() const { return outcome_->failure; }

 private:
  struct Outcome {
    py::object refused = py::none();
    py::object failure;
  };
  std::shared_ptr<Outcome> outcome_;
  py::object hook_;
};

// Empty when `url` is a text starting with https:// (letter case ignored); otherwise the text that refuses
// it before any request: `setting` names where the URL comes from, `purpose` says what HTTPS protects
// ("to send the bearer token"), and the text quotes the URL's scheme, never the URL itself.
std::string https_refusal(py::handle url, std::string_view setting, std::string_view purpose);

// True when the text (a str) holds a control character.
bool holds_control_character(py::handle text);

}  // namespace orvik::bind::security
