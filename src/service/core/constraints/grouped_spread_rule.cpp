// Service rule of the distribution of a numeric column within each category of another.
//   bind/service/grouped_spread_rule.cpp  GroupedSpreadRule: learning and checking
//   bind/service/rule_class.cpp           its constructor, to_json and from_json, shared by the service
//                                         rules
#include "bind/service/modules.hpp"

PYBIND11_MODULE(grouped_spread_rule, m) {
  m.doc() = "Service rule of the distribution of a numeric column within each category of another.";
  orvik::bind::service::register_grouped_spread_rule(m);
}
