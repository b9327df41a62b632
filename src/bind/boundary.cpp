#include "bind/boundary.hpp"

#include <string>

namespace orvik::bind {

// ---- C-API results -------------------------------------------------------------------------------

std::optional<py::object> owned_or_absent(PyObject* new_reference, PyObject* absent_error) {
  if (new_reference != nullptr) return py::reinterpret_steal<py::object>(new_reference);
  if (!PyErr_ExceptionMatches(absent_error)) throw py::error_already_set();
  PyErr_Clear();
  return std::nullopt;
}

bool error_matches(const py::error_already_set& error, PyObject* type) { return error.matches(type); }

// ---- Names, attributes, look-ups -----------------------------------------------------------------

py::str interned(const char* text) {
  return py::reinterpret_borrow<py::str>(owned(PyUnicode_InternFromString(text)));
}

std::optional<py::object> attr_or_absent(py::handle obj, py::handle name) {
  return owned_or_absent(PyObject_GetAttr(obj.ptr(), name.ptr()), PyExc_AttributeError);
}

std::optional<bool> truth_if_any(py::handle value) {
  const int status = PyObject_IsTrue(value.ptr());
  if (status >= 0) return status == 1;
  if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError)) {
    throw py::error_already_set();
  }
  PyErr_Clear();
  return std::nullopt;
}

std::optional<py::object> dict_get(py::handle dict, py::handle key) {
  PyObject* found = PyDict_GetItemWithError(dict.ptr(), key.ptr());  // borrowed
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  return std::nullopt;
}

py::handle cached_attr(const char* module, const char* name) {
  // One table per extension module (this library is linked into each, with hidden symbols). It holds a
  // strong reference to every class it hands out and is never freed. It holds a few entries, so a scan
  // compares texts without building a key. The import may let another thread run, so nothing found
  // before it is kept across it; a thread that filled the same entry meanwhile wins.
  struct Entry {
    std::string module, name;
    PyObject* value;
  };
  static auto* cache = new std::vector<Entry>();
  auto find = [&]() -> PyObject* {
    for (const Entry& e : *cache)
      if (e.name == name && e.module == module) return e.value;
    return nullptr;
  };
  if (PyObject* found = find()) return found;
  py::object value = py::module_::import(module).attr(name);
  if (PyObject* found = find()) return found;
  cache->push_back({module, name, value.release().ptr()});
  return cache->back().value;
}

bool isinstance_of(py::handle value, const char* module, const char* name) {
  return checked(PyObject_IsInstance(value.ptr(), cached_attr(module, name).ptr())) == 1;
}

std::string given_type_name(py::handle value) {
  return std::string(Py_TYPE(value.ptr())->tp_name).substr(0, 200);
}

// ---- Unpacking, rounding, number conversions -----------------------------------------------------

std::vector<py::object> unpack(py::handle value, std::size_t n) {
  PyObject* v = value.ptr();
  PyObject* it = PyObject_GetIter(v);
  if (it == nullptr) {
    // As Python's own unpacking: only a value that offers no iteration at all gets the unpacking text; an
    // __iter__ that fails keeps its own error.
    if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr && !PySequence_Check(v)) {
      PyErr_Clear();
      raise(PyExc_TypeError, "cannot unpack non-iterable " + given_type_name(value) + " object");
    }
    throw py::error_already_set();
  }
  py::object iter = py::reinterpret_steal<py::object>(it);
  std::vector<py::object> items;
  items.reserve(n);
  while (items.size() < n) {
    PyObject* next = PyIter_Next(it);
    if (next == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                  std::to_string(items.size()) + ")");
    }
    items.push_back(py::reinterpret_steal<py::object>(next));
  }
  PyObject* extra = PyIter_Next(it);
  if (extra != nullptr) {
    Py_DECREF(extra);
    raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return items;
}

std::pair<py::object, py::object> unpack_pair(py::handle value) {
  std::vector<py::object> items = unpack(value, 2);
  return {std::move(items[0]), std::move(items[1])};
}

py::object py_round(py::handle value) { return call(cached_attr("builtins", "round"), value); }

py::object py_round(py::handle value, int digits) {
  return call(cached_attr("builtins", "round"), value, py::int_(digits));
}

double to_real(py::handle value) {
  const double d = PyFloat_AsDouble(value.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

std::int64_t to_int64(py::handle value) {
  const long long n = PyLong_AsLongLong(value.ptr());
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  return static_cast<std::int64_t>(n);
}

// ---- Raising errors of our own -------------------------------------------------------------------

void raise(py::handle type, py::handle message) {
  PyErr_SetObject(type.ptr(), message.ptr());
  throw py::error_already_set();
}

void raise(py::handle type, const char* message) { raise(type, py::str(message)); }

void raise(py::handle type, const std::string& message) { raise(type, py::str(message)); }

void raise_while_handling(py::handle type, py::handle message, const py::error_already_set& caught) {
  PyObject *saved_type, *saved_value, *saved_tb;
  PyErr_GetExcInfo(&saved_type, &saved_value, &saved_tb);
  PyErr_SetExcInfo(caught.type().inc_ref().ptr(), caught.value().inc_ref().ptr(),
                   caught.trace().inc_ref().ptr());
  PyErr_SetObject(type.ptr(), message.ptr());
  PyErr_SetExcInfo(saved_type, saved_value, saved_tb);
  throw py::error_already_set();
}

void raise_while_handling(py::handle type, const char* message, const py::error_already_set& caught) {
  raise_while_handling(type, py::str(message), caught);
}

void raise_from(py::handle type, py::handle message, py::handle cause) {
  if (!cause.is_none() && !PyExceptionInstance_Check(cause.ptr()))
    raise(PyExc_TypeError, "exception causes must derive from BaseException");
  py::object error = owned(PyObject_CallOneArg(type.ptr(), message.ptr()));
  if (!PyExceptionInstance_Check(error.ptr()))
    raise(PyExc_TypeError, "exceptions must derive from BaseException");
  // Sets __suppress_context__ too; the new reference is stolen.
  PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void raise_from(py::handle type, const char* message, py::handle cause) {
  raise_from(type, py::str(message), cause);
}

void raise_instance(py::handle type, const py::tuple& args) {
  py::object error = owned(PyObject_Call(type.ptr(), args.ptr(), nullptr));
  if (!PyExceptionInstance_Check(error.ptr()))
    raise(PyExc_TypeError, "exceptions must derive from BaseException");
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void raise_key_error(py::handle key) {
  // PyErr_SetObject takes a tuple value as the arguments themselves; the key is wrapped so a tuple key
  // stays one argument.
  PyErr_SetObject(PyExc_KeyError, py::make_tuple(key).ptr());
  throw py::error_already_set();
}

void raise_not_implemented() {
  PyErr_SetNone(PyExc_NotImplementedError);
  throw py::error_already_set();
}

void raise_not_implemented(const char* message) { raise(PyExc_NotImplementedError, message); }

}  // namespace orvik::bind
