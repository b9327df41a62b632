// Value spans of the batch range rules. The code is in bind/batch/bounded_span.cpp.
#include "bind/batch/rule_modules.hpp"

PYBIND11_MODULE(bounded_span, m) {
  m.doc() = "Value spans of the batch range rules.";
  orvik::bind::batch::register_bounded_span(m);
}
