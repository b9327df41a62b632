// A user's API key from the credentials service.
#include "bind/security/security.hpp"

PYBIND11_MODULE(apikey_fetcher, m) {
  m.doc() = "Fetches a user's API key from the credentials service with the user's bearer token.";
  orvik::bind::security::register_apikey_fetcher(m);
}
