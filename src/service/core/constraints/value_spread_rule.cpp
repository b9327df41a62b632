// Service rule of the value distribution of one numeric column.
//   bind/service/value_spread_rule.cpp  ValueSpreadRule: learning and checking
//   bind/service/rule_imports.cpp       its base class, the names the module imports and the outside
//                                       distribution utilities
//   bind/rule_class.cpp                 its constructor, to_json and from_json, shared by every rule class
#include "bind/service/modules.hpp"

PYBIND11_MODULE(value_spread_rule, m) {
  m.doc() = "Service rule of the value distribution of one numeric column.";
  orvik::bind::service::register_value_spread_rule(m);
}
