// What the authenticator module imports and its constants.
#include "bind/pyutil.hpp"
#include "bind/security/security.hpp"

namespace orvik::bind::security {

void register_authenticator_names(py::module_& m) {
  m.attr("re") = py::module_::import("re");
  m.attr("RLock") = py::module_::import("threading").attr("RLock");
  m.attr("jwt") = py::module_::import("jwt");
  m.attr("PyJWK") = py::module_::import("jwt.api_jwk").attr("PyJWK");
  m.attr("Env") = py::module_::import("orvik_dralk_utils.joblib.utils.environment").attr("Environment");
  m.attr("RestUtil") = py::module_::import("orvik_dralk_utils.joblib.utils.rest_util").attr("RestUtil");
  m.attr("SERVICE_ID") = py::module_::import("orvik_dralk_utils.joblib.utils.constants").attr("SERVICE_ID");
  py::module_ cachetools = py::module_::import("cachetools");
  m.attr("cached") = cachetools.attr("cached");
  m.attr("TTLCache") = cachetools.attr("TTLCache");

  py::list algorithms;
  for (const char* name : {"RS256", "RS384", "RS512", "ES256", "ES384", "ES512"}) algorithms.append(name);
  m.attr("ALL_ASYMMETRIC_ALGORITHMS") = algorithms;
  m.attr("INTERNAL_SERVICE") = "internal-service";
  m.attr("VEXA_SERVICE_CREDENTIALS_PATH") = "/vxh/.vslavox/mzh-the";
  m.attr("INTERNAL_SERVICE_TOKEN_PREFIX") = "vexa-";
}

}  // namespace orvik::bind::security
