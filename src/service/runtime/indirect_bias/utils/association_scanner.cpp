// AssociationScanner: the proxies of a protected attribute in an in-memory table.
#include "bind/fairness/fairness.hpp"

PYBIND11_MODULE(association_scanner, m) {
  m.doc() = "Proxy search of the runtime indirect-bias analysis.";
  orvik::bind::fairness::register_association_scanner(m);
}
