/*
 * Sets the proxy-fairness thresholds on the module as plain Python floats, read there as module
 * attributes.
 */
#include "bind/fairness/fairness.hpp"

namespace orvik::bind::fairness {

void register_proxy_fairness_settings(py::module_& m) {
  m.attr("MODEL_ACCURACY_THRESHOLD") = 0.75;
  m.attr("CO_RELATED_ATTR_COEFF_THRESHOLD") = 0.25;
  m.attr("CUMULATIVE_CO_RELATION_COEFF_THRESHOLD") = 0.75;
}

}  // namespace orvik::bind::fairness
