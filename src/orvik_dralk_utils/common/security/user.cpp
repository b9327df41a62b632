// The user record built from a validated token's claims.
#include "bind/security/security.hpp"

PYBIND11_MODULE(user, m) {
  m.doc() = "The person or service behind a request.";
  orvik::bind::security::register_user(m);
}
