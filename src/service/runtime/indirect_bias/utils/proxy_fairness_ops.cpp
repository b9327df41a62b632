// ProxyFairnessOps: fairness configuration checks and distribution rows of correlated attributes.
#include "bind/fairness/fairness.hpp"

PYBIND11_MODULE(proxy_fairness_ops, m) {
  m.doc() = "Fairness configuration checks and correlated-attribute distribution rows.";
  orvik::bind::fairness::register_proxy_fairness_ops(m);
}
