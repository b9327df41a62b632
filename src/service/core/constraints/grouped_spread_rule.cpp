// Service rule of the distribution of a numeric column within each category of another.
//   bind/service/grouped_spread_rule.cpp  GroupedSpreadRule: learning and checking
//   bind/service/rule_imports.cpp         its base class, the names the module imports and the outside
//                                         distribution utilities
//   bind/rule_class.cpp                   its constructor, to_json and from_json, shared by every rule
//                                         class
#include "bind/service/modules.hpp"

PYBIND11_MODULE(grouped_spread_rule, m) {
  m.doc() = "Service rule of the distribution of a numeric column within each category of another.";
  orvik::bind::service::register_grouped_spread_rule(m);
}
