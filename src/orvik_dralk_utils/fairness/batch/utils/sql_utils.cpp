// Row conditions that select one protected group of a Spark frame.
#include "bind/fairness/fairness.hpp"

PYBIND11_MODULE(sql_utils, m) {
  m.doc() = "Row conditions that select one protected group of a Spark frame.";
  orvik::bind::fairness::register_sql_utils(m);
}
