/*
 * Type checks that entry points run on their arguments before doing any work. Each check returns
 * when the value is of an accepted kind. Otherwise it raises TypeError in Python's own wording,
 * naming the argument, what it takes and the type given, with names cut to 200 characters.
 */
#include "bind/entry_checks.hpp"

#include <Python.h>

#include <string>

#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"

namespace orvik::bind {

namespace {

// The type's name as Python's own messages print it (%.200s of tp_name).
std::string type_name(py::handle value) { return std::string(Py_TYPE(value.ptr())->tp_name).substr(0, 200); }

std::string argument(const char* arg_name) {
  return "Argument '" + std::string(arg_name).substr(0, 200) + "'";
}

[[noreturn]] void refuse(py::handle value, const char* arg_name, const std::string& expected) {
  raise(PyExc_TypeError,
        argument(arg_name) + " has incorrect type (expected " + expected + ", got " + type_name(value) + ")");
}

}  // namespace

void require_instance(py::handle value, py::handle cls, const char* arg_name, bool none_ok) {
  if (none_ok && value.is_none()) return;
  // PyObject_IsInstance honours subclasses and __instancecheck__, and only a result of 1 passes.
  if (checked(PyObject_IsInstance(value.ptr(), cls.ptr())) == 1) return;
  // The expected kind is the class's __name__, with " or None" added when None is accepted.
  const std::string name = py::str(cls.attr("__name__"));
  refuse(value, arg_name, name + (none_ok ? " or None" : ""));
}

void require_path(py::handle value, const char* arg_name) {
  PyObject* v = value.ptr();
  if (PyUnicode_Check(v) || PyBytes_Check(v) || isinstance_of(value, "os", "PathLike")) return;
  refuse(value, arg_name, "a path: str, bytes or os.PathLike");
}

void require_text(py::handle value, const char* arg_name) {
  if (PyUnicode_Check(value.ptr())) return;
  refuse(value, arg_name, "str");
}

void require_one_column_name(py::handle value, const char* arg_name) {
  if (value.is_none()) {
    raise(PyExc_TypeError, argument(arg_name) + " takes one column name, not None: pass the column's name.");
  }
  // Hashability stands for one label: a str or a tuple of hashable items passes, while a list, set
  // or dict fails.
  if (PyObject_Hash(value.ptr()) != -1) return;
  // Only the unhashable TypeError becomes the column-name message; any other error from __hash__
  // propagates unchanged.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  std::string fix = "pass the name itself";
  // A list of one name is the likeliest slip: name the fix with it.
  if (PyList_Check(value.ptr()) && PyList_GET_SIZE(value.ptr()) == 1) {
    // A one-element list gets its element's short repr added to the hint.
    fix = "pass the name itself, " + short_repr(PyList_GET_ITEM(value.ptr(), 0));
  }
  raise(PyExc_TypeError, argument(arg_name) + " takes one column name, not a " + type_name(value) + " (" +
                             short_repr(value) + "): " + fix + ".");
}

}  // namespace orvik::bind
