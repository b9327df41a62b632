// Batch rule of the value bands of one continuous column. The code is in bind/batch/value_band_rule.cpp.
#include "bind/batch/rule_modules.hpp"

PYBIND11_MODULE(value_band_rule, m) {
  m.doc() = "Batch rule of the value bands of one continuous column.";
  orvik::bind::batch::register_value_band_rule(m);
}
