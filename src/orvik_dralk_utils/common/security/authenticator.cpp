// Bearer-token validation for the cloud and Vantor platforms, with the cached public-key fetchers.
#include "bind/security/security.hpp"

namespace security = orvik::bind::security;

PYBIND11_MODULE(authenticator, m) {
  m.doc() =
      "Validates bearer tokens into claims mappings; public keys are fetched and cached per token or URL.";
  security::register_authenticator_names(m);
  security::register_authenticator(m);
  security::register_token_validators(m);
  security::register_key_fetchers(m);
}
