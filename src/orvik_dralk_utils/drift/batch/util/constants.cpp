// Constraint vocabulary of the batch rule model.
#include "bind/vocabulary.hpp"

PYBIND11_MODULE(constants, m) {
  m.doc() = "Column types, rule kinds and rule names of the batch rule model.";
  orvik::bind::define_vocabulary(m, {{"VALUE_BAND_RULE", "value_band_rule"},
                                     {"LABEL_SHARE_RULE", "label_share_rule"},
                                     {"GROUPED_BAND_RULE", "grouped_band_rule"},
                                     {"PAIR_COOCCURRENCE_RULE", "pair_cooccurrence_rule"}});
}
