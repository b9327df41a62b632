// The batch rule set of one training dataset and its constraints document. The code is in
// bind/batch/entity.cpp.
#include "bind/batch/rule_modules.hpp"

PYBIND11_MODULE(entity, m) {
  m.doc() = "The batch rule set of one training dataset and its constraints document.";
  orvik::bind::batch::register_entity(m);
}
