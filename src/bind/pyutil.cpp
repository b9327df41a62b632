#include "bind/pyutil.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace orvik::bind {

void require_type(py::handle value, const char* arg_name, PyTypeObject* expected) {
  if (Py_TYPE(value.ptr()) == expected) return;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
               arg_name, expected->tp_name, Py_TYPE(value.ptr())->tp_name);
  throw py::error_already_set();
}

double to_real(py::handle value) {
  double d = PyFloat_AsDouble(value.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

void raise_not_implemented() {
  PyErr_SetNone(PyExc_NotImplementedError);
  throw py::error_already_set();
}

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
  static PyObject* numpy_generic = nullptr;
  if (numpy_generic == nullptr) {
    numpy_generic = py::object(import_cached("numpy").attr("generic")).release().ptr();
  }
  int is_np = PyObject_IsInstance(value.ptr(), numpy_generic);
  if (is_np < 0) throw py::error_already_set();
  if (is_np) return value.attr("item")();
  return py::reinterpret_borrow<py::object>(value);
}

py::str uuid4_text() { return py::str(import_cached("uuid").attr("uuid4")()); }

}  // namespace orvik::bind
