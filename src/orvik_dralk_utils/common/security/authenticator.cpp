// Bearer-token validation for the cloud and Vantor platforms, with the cached public-key fetchers.
#include "bind/security/security.hpp"

PYBIND11_MODULE(authenticator, m) {
  m.doc() =
      "Validates bearer tokens into claims mappings; public keys are fetched and cached per token or URL.";
  orvik::bind::security::register_authenticator_names(m);
  orvik::bind::security::register_authenticator(m);
  orvik::bind::security::register_token_validators(m);
  orvik::bind::security::register_key_fetchers(m);
}
