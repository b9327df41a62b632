// Group counts of the correlated attributes and their distribution rows, on Spark.
//   bind/fairness/group_counts.cpp  the module's names; ProxyGroupCounter
#include "bind/fairness/fairness.hpp"

namespace fairness = orvik::bind::fairness;

PYBIND11_MODULE(proxy_group_counter, m) {
  m.doc() = "Group counts of the correlated attributes of a protected group and their distribution rows.";
  fairness::load_proxy_group_counter_names(m);
  fairness::register_proxy_group_counter(m);
}
