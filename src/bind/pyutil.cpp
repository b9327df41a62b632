#include "bind/pyutil.hpp"

#include <string>
#include <unordered_map>

namespace orvik::bind {

py::module_ import_cached(const char* name) {
  // Modules stay in sys.modules for the life of the process, so a borrowed reference per name is
  // enough; the table itself is never freed to keep Python objects out of C++ static destruction.
  static auto* cache = new std::unordered_map<std::string, PyObject*>();
  auto it = cache->find(name);
  if (it != cache->end()) return py::reinterpret_borrow<py::module_>(it->second);
  py::module_ m = py::module_::import(name);
  cache->emplace(name, m.inc_ref().ptr());
  return m;
}

py::object module_logger(const py::module_& module) {
  return import_cached("logging").attr("getLogger")(module.attr("__name__"));
}

py::str local_time_iso() {
  return import_cached("datetime").attr("datetime").attr("now")().attr("isoformat")();
}

py::object to_plain(py::handle value) {
  if (isinstance_of(value, "numpy", "generic")) return value.attr("item")();
  return py::reinterpret_borrow<py::object>(value);
}

py::str uuid4_text() { return py::str(import_cached("uuid").attr("uuid4")()); }

}  // namespace orvik::bind
