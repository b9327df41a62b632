// Constraint vocabulary of the service rules.
#include "bind/vocabulary.hpp"

PYBIND11_MODULE(constants, m) {
  m.doc() = "Column types, rule kinds and rule names of the service rules.";
  orvik::bind::define_vocabulary(m, {{"PAIR_COOCCURRENCE_RULE", "pair_cooccurrence_rule"},
                                     {"GROUPED_SPREAD_RULE", "grouped_spread_rule"},
                                     {"VALUE_SPREAD_RULE", "value_spread_rule"}});
}
