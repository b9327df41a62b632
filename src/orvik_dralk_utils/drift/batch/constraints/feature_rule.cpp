// Base class of the batch rules. The code is in bind/batch/feature_rule.cpp.
#include "bind/batch/rule_modules.hpp"

PYBIND11_MODULE(feature_rule, m) {
  m.doc() = "Base class of the batch rules.";
  orvik::bind::batch::register_feature_rule(m);
}
