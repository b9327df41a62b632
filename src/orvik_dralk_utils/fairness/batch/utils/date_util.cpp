// Millisecond clock of the fairness batch steps.
#include "bind/fairness/fairness.hpp"

PYBIND11_MODULE(date_util, m) {
  m.doc() = "Millisecond clock of the fairness batch steps.";
  orvik::bind::fairness::register_date_util(m);
}
