// The toolkit's argument checks for Python callers of the service.
//   bind/service/entry_checks.cpp  the frame, column-list, number and column checks
#include "bind/service/modules.hpp"

PYBIND11_MODULE(_entry_checks, m) {
  m.doc() = "The service's argument checks, for its callers written in Python.";
  orvik::bind::service::register_entry_checks(m);
}
