// The fairness batch utilities: model-type names, the millisecond clock and the group filters.
#include <cmath>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/fairness/fairness.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/spark_column.hpp"

namespace orvik::bind::fairness {

namespace {

// Registers the batch fairness utilities into a Python module: two model-type name constants, a
// DateUtil class whose classmethod reads the clock in whole milliseconds, and a SQLUtils class
// whose two classmethods build Spark row conditions. register_date_util stores time.time_ns in the
// module's State before it builds DateUtil, and current_milli_time reads it from there. Both
// filters check the groups through group_values and then join one Spark column term per group with
// OR. A categorical term tests equality, or isNull for None. A numeric term tests an inclusive
// range whose bounds range_bound has checked.
struct State {
  py::object time_ns;  // time.time_ns, the clock of DateUtil
};
// The loading module's State, from module_state; register_date_util sets time_ns there, and it
// must be set before current_milli_time is called.
State& state() { return module_state<State>(); }

// The groups come as a list or a tuple, checked with the text that names the argument.
constexpr const char* kGroupValues = "a list or tuple of groups, checked by the query";

// Wraps a Python value as a Spark literal column, through pyspark.sql.functions.lit.
py::object spark_lit(py::handle value) { return cached_attr("pyspark.sql.functions", "lit")(value); }

// The group values arrive in a list; a tuple is accepted as well since callers build either.
py::list group_values(py::handle values, const char* arg_name) {
  // Anything that is neither a list nor a tuple goes to require_type against the list type, with
  // arg_name for its message.
  if (!PyList_Check(values.ptr()) && !PyTuple_Check(values.ptr())) {
    require_type(values, arg_name, &PyList_Type);
  }
  py::list items(py::reinterpret_borrow<py::object>(values));
  // An empty list is refused, e.g. [] gives "values must hold at least one group"; this also keeps
  // the filters below from returning a null condition.
  if (items.empty()) raise(PyExc_ValueError, py::str("{} must hold at least one group").format(arg_name));
  return items;
}

// Bounds of a numeric range must be real numbers, so nothing but a number ever reaches the condition.
py::object range_bound(py::handle bound) {
  // bool is a subclass of int in Python, so True and False are excluded explicitly.
  bool number = (PyLong_Check(bound.ptr()) || PyFloat_Check(bound.ptr())) && !PyBool_Check(bound.ptr());
  if (!number) {
    // NumPy scalars such as numpy.int64 count as numbers; numpy is consulted only when the bound
    // is no plain int or float.
    py::handle numpy_number = cached_attr("numpy", "number");
    number = checked(PyObject_IsInstance(bound.ptr(), numpy_number.ptr())) == 1;
  }
  if (!number) {
    raise(PyExc_TypeError,
          py::str("a range bound must be a number, got {}").format(Py_TYPE(bound.ptr())->tp_name));
  }
  py::object plain = to_plain(bound);
  // A NaN bound, e.g. float('nan'), is refused with ValueError once the bound is in its plain
  // form.
  if (PyFloat_Check(plain.ptr()) && std::isnan(PyFloat_AS_DOUBLE(plain.ptr()))) {
    raise(PyExc_ValueError, py::str("a range bound must not be NaN"));
  }
  return plain;
}

// Example: column "sex", values ["M", None] gives (sex == lit("M")) | sex.isNull(); any operator
// but "==" raises ValueError.
py::object cat_filter(py::object column_name, py::object op, py::object values) {
  if (!op.equal(py::str("=="))) {
    raise(PyExc_ValueError, py::str("unsupported filter operator '{}'; only '==' is supported").format(op));
  }
  py::list items = group_values(values, "values");
  py::object column = spark_col(column_name);
  // Starts null; the first term becomes the condition and each later one is ORed onto it.
  py::object condition;
  for (py::handle value : items) {
    // Equality with null is never true in Spark, so a null group is matched by its own test.
    py::object term = value.is_none() ? column.attr("isNull")() : column.attr("__eq__")(spark_lit(value));
    condition = condition ? condition.attr("__or__")(term) : term;
  }
  return condition;
}

// Example: values [[18, 30], [60, 90]] gives (c >= 18 & c <= 30) | (c >= 60 & c <= 90).
py::object num_filter(py::object column_name, py::object values) {
  py::list items = group_values(values, "values");
  py::object column = spark_col(column_name);
  py::object condition;
  for (py::handle range : items) {
    if (!PyList_Check(range.ptr()) && !PyTuple_Check(range.ptr())) {
      raise(PyExc_TypeError, py::str("a numeric range must be a [lower, upper] pair, got {}")
                                 .format(Py_TYPE(range.ptr())->tp_name));
    }
    py::sequence pair = py::reinterpret_borrow<py::sequence>(range);
    // A range of another length, e.g. [1, 2, 3], is refused with ValueError.
    if (py::len(pair) != 2) raise(PyExc_ValueError, py::str("a numeric range must be a [lower, upper] pair"));
    py::object lower = spark_lit(range_bound(pair[0]));
    py::object upper = spark_lit(range_bound(pair[1]));
    // Both bounds are inclusive. A pair whose lower bound exceeds its upper bound is not refused.
    py::object term = column.attr("__ge__")(lower).attr("__and__")(column.attr("__le__")(upper));
    condition = condition ? condition.attr("__or__")(term) : term;
  }
  return condition;
}

}  // namespace

void register_fairness_constants(py::module_& m) {
  m.attr("CLASSIFICATION_MODEL_TYPE") = py::str("classification");
  m.attr("REGRESSION_MODEL_TYPE") = py::str("regression");
}

void register_date_util(py::module_& m) {
  state().time_ns = py::module_::import("time").attr("time_ns");
  // current_milli_time floor-divides the nanosecond reading, e.g. 5250999999 ns // 1000000 gives
  // 5250 ms.
  ClassBuilder(m, "DateUtil", "Clock readings for timing the batch steps.")
      .def_classmethod(
          "current_milli_time", {},
          []() { return state().time_ns().attr("__floordiv__")(py::int_(1000000)); },
          "The current time in whole milliseconds since the epoch; no parameters.");
}

void register_sql_utils(py::module_& m) {
  ClassBuilder(m, "SQLUtils",
               "Row conditions selecting one protected group, built as Spark column expressions.")
      .def_classmethod(
          "get_cat_filter_query",
          {Param("column_name", Arg::exact_str()), Param("operator", Arg::exact_str()),
           Param("values", Arg::any(kGroupValues))},
          &cat_filter,
          "A condition that keeps the rows of some values.\n"
          "\n"
          "column_name: str, the column.\n"
          "operator: str, \"==\" (the only one).\n"
          "values: list of values; a row is kept when its column equals one of them; None keeps null rows.")
      .def_classmethod("get_num_filter_query",
                       {Param("column_name", Arg::exact_str()), Param("values", Arg::any(kGroupValues))},
                       &num_filter,
                       "A condition that keeps the rows within some ranges.\n"
                       "\n"
                       "column_name: str, the column.\n"
                       "values: list of [lower, upper] pairs of numbers; a row is kept when its column lies "
                       "within one of them, both bounds included.");
}

}  // namespace orvik::bind::fairness
