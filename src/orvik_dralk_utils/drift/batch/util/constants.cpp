// Column types, rule kinds and rule names of the batch rule model. The code is in bind/batch/constants.cpp.
#include "bind/batch/rule_modules.hpp"

PYBIND11_MODULE(constants, m) {
  m.doc() = "Column types, rule kinds and rule names of the batch rule model.";
  orvik::bind::batch::register_constants(m);
}
