// Batch rule of the value bands of a continuous column per category of another column. The code is in
// bind/batch/grouped_band_rule.cpp.
#include "bind/batch/rule_modules.hpp"

PYBIND11_MODULE(grouped_band_rule, m) {
  m.doc() = "Batch rule of the value bands of a continuous column per category of another column.";
  orvik::bind::batch::register_grouped_band_rule(m);
}
