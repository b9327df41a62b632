// Statistics of one training column as the service rules read them.
//   bind/service/data_column.cpp  DataColumn: name, category counts, quartiles
#include "bind/service/modules.hpp"

PYBIND11_MODULE(column, m) {
  m.doc() = "Column statistics read by the service rules.";
  orvik::bind::service::register_data_column(m);
}
