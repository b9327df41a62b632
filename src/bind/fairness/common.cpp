#include "bind/fairness/common.hpp"

#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"
#include "bind/spark_column.hpp"

namespace orvik::bind::fairness {

py::object global(const py::module_& m, const char* name) {
  PyObject* value = PyObject_GetAttrString(m.ptr(), name);
  if (value != nullptr) return py::reinterpret_steal<py::object>(value);
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
  }
  throw py::error_already_set();
}

py::object now_millis(const py::module_& m) { return global(m, "DateUtil").attr("current_milli_time")(); }

void log_elapsed(const py::module_& m, py::handle logger, const char* text,
                 std::initializer_list<py::handle> args, py::handle start) {
  py::object elapsed = now_millis(m) - py::reinterpret_borrow<py::object>(start);
  py::object seconds = owned(PyNumber_TrueDivide(elapsed.ptr(), py::int_(1000).ptr()));
  py::tuple fill(args.size() + 1);
  std::size_t i = 0;
  for (py::handle a : args) fill[i++] = py::reinterpret_borrow<py::object>(a);
  fill[i] = seconds;
  logger.attr("info")(py::str(text).attr("format")(*fill));
}

py::object py_round(py::handle value, int digits) {
  return import_cached("builtins").attr("round")(value, digits);
}

py::object row_percent(py::handle total, py::handle divisor) {
  if (!(py::reinterpret_borrow<py::object>(divisor) > py::int_(0))) return py::int_(0);
  double share = to_real(total) / to_real(divisor) * 100.0;
  return py_round(py::float_(share), 2);
}

py::list quoted_columns(py::handle names) {
  py::list cols;
  for (py::handle name : names) cols.append(spark_col(name));
  return cols;
}

py::dict column_types(py::handle frame) {
  py::dict types;
  for (py::handle pair : frame.attr("dtypes")) {
    py::tuple item = py::reinterpret_borrow<py::object>(pair);
    types[item[0]] = item[1];
  }
  return types;
}

bool is_categorical_type(const py::dict& types, py::handle column) {
  if (!types.contains(column)) return false;
  py::object type = types[column];
  return type.equal(py::str("string")) || type.equal(py::str("boolean"));
}

CachedFrame::CachedFrame(py::object frame, bool wanted) : frame_(std::move(frame)) {
  if (!wanted || frame_.is_none()) return;
  if (truthy(frame_.attr("is_cached"))) return;
  frame_.attr("persist")();
  owned_ = true;
}

CachedFrame::~CachedFrame() {
  if (!owned_) return;
  // The step's own error, if any, is already held by the exception in flight; a failure to drop the
  // cache must not replace it.
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyObject* result = PyObject_CallMethod(frame_.ptr(), "unpersist", nullptr);
  Py_XDECREF(result);
  if (result == nullptr) PyErr_Clear();
  PyErr_Restore(type, value, trace);
}

void guarded_imports(py::module_& m, std::initializer_list<ImportItem> items) {
  for (const ImportItem& item : items) {
    PyObject* mod = PyImport_ImportModule(item.module);
    PyObject* value = mod;
    if (mod != nullptr && item.attribute != nullptr) {
      value = PyObject_GetAttrString(mod, item.attribute);
      Py_DECREF(mod);
      // "from x import y" reports a missing name as an ImportError.
      if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", item.attribute, item.module);
      }
    }
    if (value == nullptr) {
      if (PyErr_ExceptionMatches(PyExc_ImportError)) {
        PyErr_Clear();
        return;
      }
      throw py::error_already_set();
    }
    m.attr(item.bind_as) = py::reinterpret_steal<py::object>(value);
  }
}

}  // namespace orvik::bind::fairness
