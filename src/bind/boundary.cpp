#include "bind/boundary.hpp"

#include <string>

#include "bind/pyutil.hpp"

namespace orvik::bind {

namespace {

// The type's name as Python's own messages print it (%.200s of tp_name).
std::string type_name(py::handle value) { return std::string(Py_TYPE(value.ptr())->tp_name).substr(0, 200); }

}  // namespace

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

// ---- Unpacking, rounding, number conversions -----------------------------------------------------

std::vector<py::object> unpack(py::handle value, std::size_t n) {
  PyObject* v = value.ptr();
  PyObject* it = PyObject_GetIter(v);
  if (it == nullptr) {
    // As Python's own unpacking: only a value that offers no iteration at all gets the unpacking text; an
    // __iter__ that fails keeps its own error.
    if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr && !PySequence_Check(v)) {
      PyErr_Clear();
      raise(PyExc_TypeError, "cannot unpack non-iterable " + type_name(value) + " object");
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

// ---- Argument checks -----------------------------------------------------------------------------

void require_type(py::handle value, const char* arg_name, PyTypeObject* expected) {
  if (Py_TYPE(value.ptr()) == expected) return;
  raise(PyExc_TypeError, "Argument '" + std::string(arg_name) + "' has incorrect type (expected " +
                             std::string(expected->tp_name).substr(0, 200) + ", got " + type_name(value) +
                             ")");
}

void require_exact(py::handle value, PyTypeObject* type, const char* expected_name) {
  if (Py_TYPE(value.ptr()) == type) return;
  raise(PyExc_TypeError, "Expected " + std::string(expected_name) + ", got " + type_name(value));
}

void require_column_list(py::handle value, const char* arg_name) {
  PyObject* v = value.ptr();
  const std::string name = std::string(arg_name).substr(0, 200);
  if (PyUnicode_Check(v) || PyBytes_Check(v)) {
    const std::string shown = short_repr(value);
    raise(PyExc_TypeError, "Argument '" + name + "' takes a list of column names, not a single " +
                               type_name(value) + " (" + shown + "): pass [" + shown + "].");
  }
  if (!py::isinstance<py::iterable>(value)) {
    raise(PyExc_TypeError, "Argument '" + name +
                               "' has incorrect type (expected a list of column names, got " +
                               type_name(value) + ")");
  }
}

void require_real_number(py::handle value, const char* arg_name) {
  PyObject* v = value.ptr();
  if (PyFloat_Check(v) || PyLong_Check(v) || isinstance_of(value, "numbers", "Real")) return;
  std::string given = type_name(value);
  std::string fix;
  if (PyUnicode_Check(v)) {
    given += " " + short_repr(value);
    if (auto number = absent_on(PyExc_ValueError, [&] { return owned(PyFloat_FromString(v)); })) {
      fix = ": pass the number itself, " + std::string(py::str(*number)) + ", not its text";
    }
  }
  raise(PyExc_TypeError, "Argument '" + std::string(arg_name).substr(0, 200) +
                             "' has incorrect type (expected a real number, got " + given + ")" + fix);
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

void raise_from(py::handle type, const char* message, py::handle cause) {
  if (!cause.is_none() && !PyExceptionInstance_Check(cause.ptr()))
    raise(PyExc_TypeError, "exception causes must derive from BaseException");
  py::object error = owned(PyObject_CallOneArg(type.ptr(), py::str(message).ptr()));
  if (!PyExceptionInstance_Check(error.ptr()))
    raise(PyExc_TypeError, "exceptions must derive from BaseException");
  // Sets __suppress_context__ too; the new reference is stolen.
  PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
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

// ---- Frames --------------------------------------------------------------------------------------

py::object one_column(py::handle frame, py::handle label, const char* what, const char* reader) {
  if (PyObject_Hash(label.ptr()) == -1) {
    // A list or mapping would select several columns, or none.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    raise(PyExc_TypeError, py::str("A column name of the {} must be a single label, got {}: {!r}")
                               .format(what, type_name(label), label));
  }
  std::optional<py::object> found = absent_on(PyExc_KeyError, [&] { return py::object(frame[label]); });
  if (!found) {
    // A KeyError of a name the frame does hold (raised inside an odd column type) passes through as is.
    if (!contains(frame.attr("columns"), label)) {
      raise_missing_column(frame, label, what, std::string("which ") + reader + " reads");
    }
    found = py::object(frame[label]);
  }
  py::object column = std::move(*found);
  if (py::hasattr(column, "ndim") && column.attr("ndim").cast<int>() == 1) return column;
  py::object shape = py::getattr(column, "shape", py::none());
  py::object count = !shape.is_none() && py::len(shape) == 2 ? py::object(shape[py::int_(1)])
                                                             : py::object(py::str("several"));
  raise(PyExc_ValueError, py::str("The {} has {} columns named {!r}; {} reads exactly one column per name.")
                              .format(what, count, label, reader));
}

void require_text_column_name(py::handle name) {
  if (PyUnicode_Check(name.ptr())) return;
  py::str text = py::str(name);
  raise(PyExc_TypeError,
        py::str(
            "Column name {!r} is of type {}, not str: column names are stored as texts. Convert the frame's "
            "column names first, frame.columns = frame.columns.astype(str), and name this column {!r}.")
            .format(name, type_name(name), text));
}

void require_text_column_names(py::handle names) {
  for (py::handle name : names) require_text_column_name(name);
}

void raise_missing_column(py::handle frame, py::handle name, const std::string& table,
                          const std::string& purpose) {
  py::list held(frame.attr("columns"));
  const std::string holds =
      py::len(held) == 0 ? std::string("it holds no column") : "it holds " + listed_reprs(held, 8);
  raise(PyExc_KeyError, "The " + table + " has no column " + short_repr(name) + ", " + purpose + "; " +
                            holds + ". Check the name's spelling and letter case.");
}

void require_columns(py::handle frame, py::handle names, const std::string& table,
                     const std::string& purpose) {
  py::object held = frame.attr("columns");
  for (py::handle name : names) {
    if (!contains(held, name)) raise_missing_column(frame, name, table, purpose);
  }
}

void require_column(py::handle frame, py::handle name, const std::string& table, const std::string& purpose) {
  if (!contains(frame.attr("columns"), name)) raise_missing_column(frame, name, table, purpose);
}

// ---- Settings converted to numbers ---------------------------------------------------------------

double to_real_argument(py::handle value, const char* arg_name) {
  if (std::optional<py::object> real =
          absent_on(PyExc_TypeError, [&] { return py::float_(to_real(value)); })) {
    return PyFloat_AS_DOUBLE(real->ptr());
  }
  require_real_number(value, arg_name);
  // A real number whose own conversion fails: that error, as to_real gives it.
  return to_real(value);
}

}  // namespace orvik::bind
