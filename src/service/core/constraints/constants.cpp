// Constraint vocabulary of the service rules.
//   bind/service/vocabulary.cpp  ColumnType, ConstraintKind, ConstraintName (from
//   bind/service/rule_kinds.hpp)
#include "bind/service/modules.hpp"

PYBIND11_MODULE(constants, m) {
  m.doc() = "Column types, rule kinds and rule names of the service rules.";
  orvik::bind::service::register_vocabulary(m);
}
