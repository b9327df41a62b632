// Service rule of rare category pairs.
//   bind/service/pair_rule.cpp      PairCooccurrenceRule: learning, its shares and expected counts
//   bind/service/pair_check.cpp     its check: plan, scan and marks
//   bind/service/rule_imports.cpp   its base class and the names the module imports
//   bind/rule_class.cpp             its constructor, to_json and from_json, shared by every rule class
#include "bind/service/modules.hpp"

PYBIND11_MODULE(pair_cooccurrence_rule, m) {
  m.doc() = "Service rule of rare category pairs.";
  orvik::bind::service::register_pair_cooccurrence_rule(m);
}
