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

std::string short_repr(py::handle value) {
  // Cut by characters: a cut in the UTF-8 bytes could split a character and break the error text.
  py::str shown = py::repr(value);
  if (PyUnicode_GET_LENGTH(shown.ptr()) <= 40) return shown;
  return std::string(py::str(owned(PyUnicode_Substring(shown.ptr(), 0, 37)))) + "...";
}

std::string listed_reprs(const py::list& values, std::size_t shown) {
  std::string text;
  std::size_t n = 0;
  for (py::handle value : values) {
    if (n == shown) {
      text += " and " + std::to_string(py::len(values) - shown) + " more";
      break;
    }
    if (n > 0) text += ", ";
    text += std::string(py::str(py::repr(value)));
    ++n;
  }
  return text;
}

}  // namespace orvik::bind
