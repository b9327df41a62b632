// Service rule of the value distribution of one numeric column.
//   bind/service/value_spread_rule.cpp  ValueSpreadRule: learning and checking
//   bind/service/rule_class.cpp         its constructor, to_json and from_json, shared by the service rules
#include "bind/service/modules.hpp"

PYBIND11_MODULE(value_spread_rule, m) {
  m.doc() = "Service rule of the value distribution of one numeric column.";
  orvik::bind::service::register_value_spread_rule(m);
}
