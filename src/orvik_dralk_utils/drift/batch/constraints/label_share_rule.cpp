// Batch rule of the categories of one categorical or discrete column. The code is in
// bind/batch/label_share_rule.cpp.
#include "bind/batch/rule_modules.hpp"

PYBIND11_MODULE(label_share_rule, m) {
  m.doc() = "Batch rule of the categories of one categorical or discrete column.";
  orvik::bind::batch::register_label_share_rule(m);
}
