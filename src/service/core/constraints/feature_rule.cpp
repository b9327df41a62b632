// Base class of the service rules.
//   bind/service/feature_rule.cpp  FeatureRule: identity, the null drop before a check, restoring,
//                                  the violation info and its message table
#include "bind/service/modules.hpp"

PYBIND11_MODULE(feature_rule, m) {
  m.doc() = "Base class of the service rules.";
  orvik::bind::service::register_feature_rule(m);
}
