#include "bind/pyutil.hpp"

#include <string>

namespace orvik::bind {

py::object module_logger(const py::module_& module) {
  return cached_attr("logging", "getLogger")(module.attr("__name__"));
}

py::str local_time_iso() { return cached_attr("datetime", "datetime").attr("now")().attr("isoformat")(); }

py::object to_plain(py::handle value) {
  if (isinstance_of(value, "numpy", "generic")) return value.attr("item")();
  return py::reinterpret_borrow<py::object>(value);
}

py::str uuid4_text() { return py::str(cached_attr("uuid", "uuid4")()); }

}  // namespace orvik::bind
