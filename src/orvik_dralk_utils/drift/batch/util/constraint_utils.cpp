// Helpers shared by the batch rules, the Spark learner and the joint miner. The code is in
// bind/batch/constraint_utils.cpp.
#include "bind/batch/rule_modules.hpp"

PYBIND11_MODULE(constraint_utils, m) {
  m.doc() = "Helpers shared by the batch rules, the Spark learner and the joint miner.";
  orvik::bind::batch::register_constraint_utils(m);
}
