// Batch rule of rare category pairs. The code is in bind/batch/pair_cooccurrence_rule.cpp.
#include "bind/batch/rule_modules.hpp"

PYBIND11_MODULE(pair_cooccurrence_rule, m) {
  m.doc() = "Batch rule of rare category pairs.";
  orvik::bind::batch::register_pair_cooccurrence_rule(m);
}
