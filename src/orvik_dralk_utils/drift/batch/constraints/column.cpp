// Statistics of one training column. The code is in bind/batch/column.cpp.
#include "bind/batch/rule_modules.hpp"

PYBIND11_MODULE(column, m) {
  m.doc() = "Statistics of one training column.";
  orvik::bind::batch::register_column(m);
}
