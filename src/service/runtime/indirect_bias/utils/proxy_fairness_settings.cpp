// Thresholds of the runtime proxy search; read through this module at every use, so a new value
// assigned here reaches every later search.
#include "bind/fairness/fairness.hpp"

PYBIND11_MODULE(proxy_fairness_settings, m) {
  m.doc() = "Thresholds of the runtime proxy search.";
  orvik::bind::fairness::register_proxy_fairness_settings(m);
}
