// Names of the model types that the fairness batch analysis trains.
#include "bind/fairness/fairness.hpp"

PYBIND11_MODULE(constants, m) {
  m.doc() = "Model-type names of the fairness batch analysis.";
  orvik::bind::fairness::register_fairness_constants(m);
}
