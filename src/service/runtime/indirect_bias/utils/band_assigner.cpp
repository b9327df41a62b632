// BandAssigner: value shares and bins of correlated attributes per majority and minority group.
#include "bind/fairness/fairness.hpp"

PYBIND11_MODULE(band_assigner, m) {
  m.doc() = "Majority/minority mapping of the runtime indirect-bias analysis.";
  orvik::bind::fairness::register_band_assigner(m);
}
