// Proxy search and majority/minority mapping of the batch indirect-bias analysis on Spark.
//   bind/fairness/proxy_search.cpp    the module's names and thresholds; ProxyFinder
//   bind/fairness/band_assigners.cpp  BandAssigners: the majority/minority mapping of the proxies
#include "bind/fairness/fairness.hpp"

namespace fairness = orvik::bind::fairness;

PYBIND11_MODULE(proxy_finder, m) {
  m.doc() = "Proxy attributes of a protected attribute and their majority/minority mapping, on Spark.";
  fairness::load_proxy_finder_names(m);
  fairness::register_proxy_finder_thresholds(m);
  fairness::register_proxy_finder(m);
  fairness::register_band_assigners(m);
}
