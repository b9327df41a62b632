/*
 * Checks one Python argument's kind and range for the binding entries and raises a TypeError,
 * ValueError or OverflowError that names the argument, what it takes, what was given and, where
 * there is one, the fix. Each check reads only the value: it never imports NumPy or Spark, because
 * it asks first whether their modules are already loaded. The private helpers classify a value
 * (frame kind, truth value, label) and build the refusal text. The public checks return normally
 * on success, and the integer ones return the value as a signed 64-bit integer.
 */
#include "bind/argument_kinds.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind {

std::string argument_label(const char* arg_name) {
  // Only the name is cut, at 200 characters, so a very long name still gives a refusal of bounded
  // length that begins the same way.
  return "Argument '" + std::string(arg_name).substr(0, 200) + "'";
}

namespace {

// Whether the module `name` is loaded: an object of a class it defines cannot exist before it is.
bool loaded_module(const char* name) {
  // An entry of None in the module dict counts as not loaded, like a missing one, so a blocked
  // import is never treated as loaded.
  PyObject* found = PyDict_GetItemString(PyImport_GetModuleDict(), name);  // borrowed, sets no error
  return found != nullptr && found != Py_None;
}

bool is_numpy_bool(py::handle value) {
  // The loaded test comes first, so a process without NumPy never imports it just to answer no.
  return loaded_module("numpy") && isinstance_of(value, "numpy", "bool_");
}

bool is_numpy_array(py::handle value) {
  return loaded_module("numpy") && isinstance_of(value, "numpy", "ndarray");
}

// TypeError "Argument '<name>' has incorrect type (expected <expected>, got <type>)" for a setting that
// is no number of the kind expected; a text that `parse` reads as one gets the fix ": pass the number
// itself, <number>, not its text".
[[noreturn]] void refuse_number_setting(py::handle value, const char* arg_name, const char* expected,
                                        PyObject* (*parse)(PyObject*)) {
  PyObject* v = value.ptr();
  std::string given = given_type_name(value);
  std::string fix;
  if (PyUnicode_Check(v)) {
    given += " " + short_repr(value);
    // Only a str is shown by its repr and offered a fix; `parse` returns a new number or null with
    // an error set, and a text it refuses with ValueError gets no fix.
    if (auto number = owned_or_absent(parse(v), PyExc_ValueError)) {
      fix = ": pass the number itself, " + std::string(py::str(*number)) + ", not its text";
    }
  }
  raise(PyExc_TypeError, argument_label(arg_name) + " has incorrect type (expected " + expected + ", got " +
                             given + ")" + fix);
}

}  // namespace

// ---- Exact types ---------------------------------------------------------------------------------

void require_type(py::handle value, const char* arg_name, PyTypeObject* expected) {
  // The test is on the exact type, so a subclass is refused: bool against int, or a str subclass
  // against str.
  if (Py_TYPE(value.ptr()) == expected) return;
  // An integer given as its text gets the number to pass, after the fixed text.
  std::string fix;
  // For example "5" given where int is expected parses in base 10 to 5 and gives the fix ": pass
  // the number itself, 5, not its text"; a text such as "5.0" fails to parse and gets no fix.
  if (expected == &PyLong_Type && PyUnicode_Check(value.ptr())) {
    if (auto number = owned_or_absent(PyLong_FromUnicodeObject(value.ptr(), 10), PyExc_ValueError))
      fix = ": pass the number itself, " + std::string(py::str(*number)) + ", not its text";
  }
  // The expected type's name is cut at 200 characters, the same as the argument's name.
  raise(PyExc_TypeError, argument_label(arg_name) + " has incorrect type (expected " +
                             std::string(expected->tp_name).substr(0, 200) + ", got " +
                             given_type_name(value) + ")" + fix);
}

void require_int(py::handle value, const char* arg_name) {
  // The type check runs before the range check, so a non-int gets the TypeError; the int value is
  // only range-checked and then dropped.
  require_type(value, arg_name, &PyLong_Type);
  (void)require_int64_range(value, arg_name);
}

void require_exact(py::handle value, PyTypeObject* type, const char* expected_name) {
  if (Py_TYPE(value.ptr()) == type) return;
  // This message has no argument label because a record's field has no argument name.
  raise(PyExc_TypeError, "Expected " + std::string(expected_name) + ", got " + given_type_name(value));
}

void require_real_number(py::handle value, const char* arg_name) {
  PyObject* v = value.ptr();
  // These checks admit subclasses, so True and False pass here as ints.
  if (PyFloat_Check(v) || PyLong_Check(v) || isinstance_of(value, "numbers", "Real")) return;
  // An integer's text is shown as the integer ("10", not "10.0"): a count passed as text wants its
  // own number back.
  refuse_number_setting(value, arg_name, "a real number", [](PyObject* text) -> PyObject* {
    // The int parse is tried first so that "10" is shown back as 10; "0.8" fails it with
    // ValueError, which is cleared, and float parsing gives 0.8.
    PyObject* whole = PyLong_FromUnicodeObject(text, 10);
    // Any error other than ValueError is returned as null with its error still set, so it is not
    // cleared or hidden.
    if (whole != nullptr || !PyErr_ExceptionMatches(PyExc_ValueError)) return whole;
    PyErr_Clear();
    return PyFloat_FromString(text);
  });
}

// ---- Frames --------------------------------------------------------------------------------------

namespace {

// Classic and Connect Spark frames are separate classes in separate modules, so each is tested,
// and each only if its module is loaded.
bool is_spark_frame(py::handle value) {
  return (loaded_module("pyspark.sql") && isinstance_of(value, "pyspark.sql", "DataFrame")) ||
         (loaded_module("pyspark.sql.connect.dataframe") &&
          isinstance_of(value, "pyspark.sql.connect.dataframe", "DataFrame"));
}

bool is_spark_column(py::handle value) {
  return (loaded_module("pyspark.sql") && isinstance_of(value, "pyspark.sql", "Column")) ||
         (loaded_module("pyspark.sql.connect.column") &&
          isinstance_of(value, "pyspark.sql.connect.column", "Column"));
}

enum class FrameKind { pandas_frame, pandas_column, spark_frame, spark_column, none, other };

// The order matters: None is tested first, and pandas before Spark. Every value falls into exactly
// one kind, with `other` for anything that is not a frame or a column.
FrameKind frame_kind(py::handle value) {
  if (value.is_none()) return FrameKind::none;
  if (isinstance_of(value, "pandas", "DataFrame")) return FrameKind::pandas_frame;
  if (isinstance_of(value, "pandas", "Series")) return FrameKind::pandas_column;
  if (is_spark_frame(value)) return FrameKind::spark_frame;
  if (is_spark_column(value)) return FrameKind::spark_column;
  return FrameKind::other;
}

// The kind given, as the frame checks name it, with its article.
std::string given_kind(py::handle value, FrameKind kind) {
  switch (kind) {
    case FrameKind::none:
      return "None";
    case FrameKind::pandas_frame:
      return "a pandas.DataFrame";
    case FrameKind::pandas_column:
      return "a pandas.Series";
    case FrameKind::spark_frame:
      return "a pyspark.sql.DataFrame";
    case FrameKind::spark_column:
      return "a pyspark.sql.Column";
    case FrameKind::other:
      break;
  }
  const std::string name = given_type_name(value);
  // The article follows the first letter only: "int" gives "an int" and "list" gives "a list"; an
  // empty name gets "a ".
  const bool vowel = !name.empty() && std::string("aeiouAEIOU").find(name[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + name;
}

[[noreturn]] void refuse_kind(py::handle value, FrameKind kind, const char* arg_name, const char* expected,
                              const char* fix, PyObject* error = PyExc_TypeError) {
  // An empty fix adds neither ": " nor the closing period, so the text ends right after the given
  // kind.
  raise(error, argument_label(arg_name) + " takes " + expected + ", not " + given_kind(value, kind) +
                   (fix[0] != '\0' ? ": " : "") + fix + (fix[0] != '\0' ? "." : ""));
}

// What a frame check takes, and the fix for the one kind given in its place that has a plain one; None
// is always given the fix `for_none`.
struct KindCheck {
  // `takes` is the only kind that passes.
  FrameKind takes;
  const char* expected;
  // `fixable` is the one wrong kind whose fix is `fix`; any other wrong kind except None gets no
  // fix.
  FrameKind fixable;
  const char* fix;
  const char* for_none;
};

void require_kind(py::handle value, const char* arg_name, const KindCheck& check,
                  PyObject* error = PyExc_TypeError) {
  const FrameKind kind = frame_kind(value);
  if (kind == check.takes) return;
  // For example, a Spark frame given to require_pandas_frame matches `fixable` and gets
  // ".toPandas()"; None gets `for_none`; a list gets no fix.
  refuse_kind(value, kind, arg_name, check.expected,
              kind == check.fixable     ? check.fix
              : kind == FrameKind::none ? check.for_none
                                        : "",
              error);
}

}  // namespace

void require_pandas_frame(py::handle value, const char* arg_name) {
  require_pandas_frame(value, arg_name, PyExc_TypeError);
}

void require_pandas_frame(py::handle value, const char* arg_name, PyObject* error) {
  require_kind(value, arg_name,
               {FrameKind::pandas_frame, "a pandas DataFrame", FrameKind::spark_frame,
                "convert it first with .toPandas()", "pass the frame"},
               error);
}

void require_spark_frame(py::handle value, const char* arg_name) {
  require_kind(value, arg_name,
               {FrameKind::spark_frame, "a Spark DataFrame", FrameKind::pandas_frame,
                "convert it first with spark.createDataFrame(frame)", "pass the frame"});
}

void require_pandas_column(py::handle value, const char* arg_name) {
  // frame['x'] of a frame that holds "x" twice is a frame of those columns: the caller did pick the
  // column, so the fix is the name, not the picking.
  if (frame_kind(value) == FrameKind::pandas_frame) {
    // This runs before the kind check, because that check would otherwise tell the caller to pick
    // the column that was in fact already picked.
    py::object names = value.attr("columns");
    const std::size_t count = py::len(names);
    // For example, columns ["x", "x"] give a count of 2 and 1 unique name, so the refusal is a
    // ValueError. A frame of two distinct columns falls through to require_kind and gets the
    // pick-the-column fix.
    if (count > 1 && py::len(names.attr("unique")()) == 1) {
      const std::string name = short_repr(names[py::int_(0)]);
      raise(PyExc_ValueError, argument_label(arg_name) + " is a pandas DataFrame of " +
                                  std::to_string(count) + " columns named " + name + ", as frame[" + name +
                                  "] gives when the frame holds that name more than once; rename or drop all "
                                  "but one of them, then pass the column.");
    }
  }
  require_kind(value, arg_name,
               {FrameKind::pandas_column, "a pandas Series (one column)", FrameKind::pandas_frame,
                "pick the column, frame['name']", "pass the column"});
}

void require_column_name(py::handle value, const char* arg_name) {
  const FrameKind kind = frame_kind(value);
  // Only frames and columns are refused here, and None passes too; whether any other value is a
  // usable name is left to later checks.
  if (kind == FrameKind::none || kind == FrameKind::other) return;
  refuse_kind(value, kind, arg_name, "a column name", "pass the column's name");
}

// ---- Column lists --------------------------------------------------------------------------------

namespace {

[[noreturn]] void refuse_name_holder(const char* arg_name, const std::string& given, const char* fix) {
  raise(PyExc_TypeError,
        argument_label(arg_name) + " takes a list of column names, not " + given + ": " + fix + ".");
}

// One item of a list of column names: a label, never None nor a value that no label can be.
void require_listed_name(PyObject* item, Py_ssize_t position, const char* arg_name) {
  // An exact str passes without hashing it, which is the common case.
  if (PyUnicode_CheckExact(item)) return;
  const std::string at = " at position " + std::to_string(position) + ", which names no column: ";
  if (item == Py_None)
    raise(PyExc_TypeError, argument_label(arg_name) + " holds None" + at + "list the columns' names only.");
  // Any hashable value can be a column label (an int, or a tuple for a column index with levels);
  // a hash of -1 means an error was raised.
  if (PyObject_Hash(item) != -1) return;
  // Only TypeError means unhashable; any other error raised by a hash is passed on as it is.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  py::handle held(item);
  raise(PyExc_TypeError, argument_label(arg_name) + " holds a " + given_type_name(held) + " (" +
                             short_repr(held) + ")" + at + "list the names themselves.");
}

void require_listed_names(py::handle names, const char* arg_name) {
  PyObject* v = names.ptr();
  if (PyList_Check(v) || PyTuple_Check(v)) {
    // The size is read again at each step: a hash of the caller's own could change the list.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(v); ++i) {
      // The item is held with a new reference, so it stays alive even if the caller's hash removes
      // it from the list during the check.
      py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(v, i));
      require_listed_name(item.ptr(), i, arg_name);
    }
    return;
  }
  py::object it = owned(PyObject_GetIter(v));
  // An iterator is spent by reading it: its items are the entry's to read, once.
  if (it.ptr() == v) return;
  Py_ssize_t i = 0;
  // A new iterator is made for each check, so a reusable iterable is read here and read again by
  // the entry.
  while (PyObject* next = PyIter_Next(it.ptr())) {
    py::object item = py::reinterpret_steal<py::object>(next);
    require_listed_name(item.ptr(), i++, arg_name);
  }
  // PyIter_Next returns null both at the end and on error, so the error indicator tells the two
  // apart.
  if (PyErr_Occurred()) throw py::error_already_set();
}

}  // namespace

void require_column_list(py::handle value, const char* arg_name) {
  PyObject* v = value.ptr();
  // Only an exact list or tuple takes the fast path; a list subclass goes on to the generic checks
  // below.
  if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) return require_listed_names(value, arg_name);
  // A str or bytes is always refused by require_value_list, which tells the caller to wrap it in a
  // list.
  if (PyUnicode_Check(v) || PyBytes_Check(v)) return require_value_list(value, arg_name, "column names");
  const FrameKind kind = frame_kind(value);
  // Frames and columns are tested before sets and mappings, so a pandas or Spark object is named
  // by its kind rather than by its class name.
  if (kind != FrameKind::other && kind != FrameKind::none)
    refuse_name_holder(arg_name, given_kind(value, kind), "pass a list of the columns' names");
  if (PyAnySet_Check(v)) {
    refuse_name_holder(arg_name, "a " + given_type_name(value) + " (" + short_repr(value) + ")",
                       "a set's order changes from one process to the next, and the order of the rules and "
                       "their ids with it; pass a list, in the order wanted");
  }
  if (PyDict_Check(v) || isinstance_of(value, "collections.abc", "Mapping"))
    refuse_name_holder(arg_name, "a " + given_type_name(value) + " (" + short_repr(value) + ")",
                       "pass a list of the names");
  // This refuses a value that cannot be iterated; once that passes, the items are checked.
  require_value_list(value, arg_name, "column names");
  require_listed_names(value, arg_name);
}

// ---- Truth values --------------------------------------------------------------------------------

bool is_truth_value(py::handle value) {
  PyObject* v = value.ptr();
  // The exact types take the fast path; an int subclass other than bool goes on to the
  // numbers.Number test.
  if (PyBool_Check(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v)) return true;
  // The exclusions run before the isinstance tests, so a NumPy array of any size is refused even
  // though its element type may be a number.
  return !PyUnicode_Check(v) && !PyBytes_Check(v) && v != Py_None && !is_numpy_array(value) &&
         (is_numpy_bool(value) || isinstance_of(value, "numbers", "Number"));
}

void require_truth_value(py::handle value, const char* arg_name, std::initializer_list<const char*> texts) {
  PyObject* v = value.ptr();
  if (is_truth_value(value)) return;
  const bool text = PyUnicode_Check(v);
  if (text) {
    // The comparison is exact and case-sensitive: "False" is not accepted when only "false" is
    // listed.
    for (const char* t : texts)
      if (PyUnicode_CompareWithASCIIString(v, t) == 0) return;
  }
  std::string given = given_type_name(value);
  // A text is shown: what it says is what the caller meant, and it is not what it reads as.
  if (text || PyBytes_Check(v)) given += " " + short_repr(value);
  std::string fix = "pass True or False";
  if (texts.size() > 0) {
    fix += ", or one of the texts";
    std::size_t i = 0;
    for (const char* t : texts) {
      // For example texts {"false", "true"} give `pass True or False, or one of the texts "false"
      // and "true"`; three texts a, b, c give " a", ", b" and " and c".
      fix += std::string(i == 0 ? " " : i + 1 == texts.size() ? " and " : ", ") + "\"" + t + "\"";
      ++i;
    }
  }
  raise(PyExc_TypeError,
        argument_label(arg_name) + " has incorrect type (expected a truth value, got " + given + "): " + fix);
}

// ---- Callables -----------------------------------------------------------------------------------

void require_callable(py::handle value, const char* arg_name, const char* fix) {
  if (PyCallable_Check(value.ptr())) return;
  raise(PyExc_TypeError, argument_label(arg_name) + " has incorrect type (expected a callable, got " +
                             given_type_name(value) + ")" +
                             (fix != nullptr ? ": " + std::string(fix) : std::string()));
}

// ---- Integer settings ----------------------------------------------------------------------------

std::int64_t require_integer(py::handle value, const char* arg_name) {
  PyObject* v = value.ptr();
  // An exact int is range-checked at once; an int subclass other than bool passes through the
  // __index__ test below.
  if (PyLong_CheckExact(v)) return require_int64_range(value, arg_name);
  // bool has __index__ as well, so it is excluded by name; arrays and NumPy truth values are
  // excluded before the __index__ test for the same reason.
  if (!PyBool_Check(v) && PyIndex_Check(v) && !is_numpy_array(value) && !is_numpy_bool(value))
    return require_int64_range(value, arg_name);
  // Everything else, floats among them, is refused; a text is offered a fix only if it parses as a
  // base-10 int.
  refuse_number_setting(value, arg_name, "an integer",
                        [](PyObject* text) { return PyLong_FromUnicodeObject(text, 10); });
}

std::int64_t require_int64_range(py::handle value, const char* arg_name) {
  // A non-int is turned into an int through __index__; if that fails, the error is raised as it
  // is.
  py::object index = PyLong_Check(value.ptr()) ? py::reinterpret_borrow<py::object>(value)
                                               : owned(PyNumber_Index(value.ptr()));
  int overflow = 0;
  // Overflow is reported through the flag rather than as an error, and n is -1 then, so the error
  // test below stays false.
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) {
    // For example 10**30 sets the overflow flag and gives this ValueError, which shows the int
    // that __index__ returned.
    raise(PyExc_ValueError,
          argument_label(arg_name) + " is " + short_repr(index) +
              ", beyond what the code holds: it takes a whole number from -2**63 to 2**63 - 1.");
  }
  return static_cast<std::int64_t>(n);
}

// ---- Counts --------------------------------------------------------------------------------------

std::int64_t require_count(py::handle value, const char* arg_name) {
  PyObject* v = value.ptr();
  constexpr const char* kCount = "a count is a whole number from 1 to 2**63 - 1";
  // Truth values are refused before the int test because bool is an int subclass and would
  // otherwise count as 0 or 1.
  const bool truth = PyBool_Check(v) || is_numpy_bool(value);
  if (!truth && !is_numpy_array(value)) {
    if (PyLong_Check(v) || PyIndex_Check(v)) {
      py::object index =
          PyLong_Check(v) ? py::reinterpret_borrow<py::object>(value) : owned(PyNumber_Index(v));
      int overflow = 0;
      const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
      if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
      // A single refusal covers both overflow and n below 1, so 0, -5 and 2**64 all get the same
      // range text.
      if (overflow != 0 || n < 1) refuse_out_of_range(value, arg_name, kCount);
      return static_cast<std::int64_t>(n);
    }
    if (PyFloat_Check(v) || isinstance_of(value, "numbers", "Real")) {
      const double x = to_real(value);
      constexpr double kTwoTo63 = 9223372036854775808.0;
      // The negated comparisons also catch NaN: for NaN, x >= 1.0 is false. An infinity and
      // 2**63.0 fail the second test, and 2.5 fails the floor test. 3.0 passes and becomes 3.
      if (!(x >= 1.0) || !(x < kTwoTo63) || std::floor(x) != x) refuse_out_of_range(value, arg_name, kCount);
      // The cast cannot overflow, because x is below 2**63 here.
      return static_cast<std::int64_t>(x);
    }
  }
  // Values that reach this point include truth values, arrays, None and texts; a text of an int
  // gets the fix.
  refuse_number_setting(value, arg_name, "a whole number",
                        [](PyObject* text) { return PyLong_FromUnicodeObject(text, 10); });
}

// ---- Lists of values -----------------------------------------------------------------------------

void require_value_list(py::handle value, const char* arg_name, const char* items) {
  PyObject* v = value.ptr();
  const std::string name = argument_label(arg_name);
  // A str or bytes is iterable, so it is refused here before the iterable test could let it
  // through.
  if (PyUnicode_Check(v) || PyBytes_Check(v)) {
    const std::string shown = short_repr(value);
    raise(PyExc_TypeError, name + " takes a list of " + items + ", not a single " + given_type_name(value) +
                               " (" + shown + "): pass [" + shown + "].");
  }
  // This tests only that iter() works on the value; the items are left to the caller, and the
  // function returns normally otherwise.
  if (!py::isinstance<py::iterable>(value)) {
    raise(PyExc_TypeError, name + " has incorrect type (expected a list of " + items + ", got " +
                               given_type_name(value) + ")");
  }
}

// ---- Settings converted to numbers ---------------------------------------------------------------

double to_real_argument(py::handle value, const char* arg_name) {
  try {
    return to_real(value);
  } catch (py::error_already_set& e) {
    // A whole number beyond a double (10**400): the conversion's own OverflowError, naming the argument.
    if (e.matches(PyExc_OverflowError)) {
      raise(PyExc_OverflowError, argument_label(arg_name) + " is " + short_repr(value) +
                                     ", beyond what a real number holds: pass a number of at most about "
                                     "1.8e308 in size.");
    }
    // Errors other than TypeError pass through unchanged.
    if (!e.matches(PyExc_TypeError)) throw;
  }
  // For a value that is not a real number this raises the named TypeError. A value that is a real
  // number but still failed falls through.
  require_real_number(value, arg_name);
  // A real number whose own conversion fails: that error, as to_real gives it.
  return to_real(value);
}

double to_real_setting(py::handle value, const char* arg_name) {
  const double x = to_real_argument(value, arg_name);
  // NaN is tested on the converted double, so NaN from a float or from NumPy is refused the same
  // way.
  if (std::isnan(x)) {
    raise(PyExc_ValueError, argument_label(arg_name) + " is " + short_repr(value) +
                                ", which is no number a setting can compare with: pass a number.");
  }
  return x;
}

void refuse_out_of_range(py::handle value, const char* arg_name, const std::string& range) {
  // `range` is put in as given and followed by a period, so it should not end with one.
  raise(PyExc_ValueError, argument_label(arg_name) + " is " + short_repr(value) +
                              ", outside the range where it means anything: " + range + ".");
}

void require_instance(py::handle value, py::handle cls, const char* arg_name, bool none_ok, const char* fix) {
  if (none_ok && value.is_none()) return;
  // PyObject_IsInstance admits subclasses and follows the class's __instancecheck__; its -1 on
  // error goes through `checked`.
  if (checked(PyObject_IsInstance(value.ptr(), cls.ptr())) == 1) return;
  // The expected type is named by the class's __name__, so a class with a long qualified path is
  // shown briefly.
  const std::string name = py::str(cls.attr("__name__"));
  raise(PyExc_TypeError, argument_label(arg_name) + " has incorrect type (expected " + name +
                             (none_ok ? " or None" : "") + ", got " + given_type_name(value) + ")" +
                             (fix != nullptr ? ": " + std::string(fix) : std::string()));
}

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

}  // namespace

void require_attributes(py::handle value, const char* arg_name, const std::vector<std::string>& names,
                        bool none_ok, const char* fix, const std::vector<std::string>& texts,
                        const char* text_fix) {
  if (none_ok && value.is_none()) return;
  // A frame's or a column's attributes are its columns or index labels, never the statistics meant.
  const FrameKind kind = frame_kind(value);
  // A frame or column is refused even when it has every attribute, because its attributes are its
  // columns and index labels.
  const bool data = kind != FrameKind::none && kind != FrameKind::other;
  std::vector<std::string> missing, methods;
  std::optional<std::pair<std::string, py::object>> not_text;
  for (const std::string& name : names) {
    // Only AttributeError counts as a missing attribute; any other error from getting the
    // attribute is raised.
    std::optional<py::object> held = absent_on(
        PyExc_AttributeError, [&] { return owned(PyObject_GetAttrString(value.ptr(), name.c_str())); });
    if (!held) {
      missing.push_back(name);
    } else if (PyCallable_Check(held->ptr())) {
      methods.push_back(name);
    } else if (!not_text && !PyUnicode_Check(held->ptr()) &&
               std::find(texts.begin(), texts.end(), name) != texts.end()) {
      not_text.emplace(name, *held);
    }
  }
  // The text refusal is used only when nothing else is wrong: the value is not a frame or column,
  // no attribute is missing and none is callable.
  if (!data && missing.empty() && methods.empty()) {
    if (!not_text) return;
    // The entry stores the text in what it writes, whose reader takes nothing else.
    const auto& [name, held] = *not_text;
    raise(PyExc_TypeError, argument_label(arg_name) + " has incorrect type (expected an object whose " +
                               name + " is a text, got " + given_type_name(value) + " whose " + name +
                               " is " + short_repr(held) + " (" + given_type_name(held) + "))" +
                               (text_fix != nullptr ? ": " + std::string(text_fix) : std::string()));
  }
  std::string detail;
  // The detail lists the missing attributes only when some but not all are missing. When none are
  // missing it names the callables, so when both occur only the missing ones are shown.
  if (!missing.empty() && missing.size() < names.size()) {
    detail = " without " + listed(missing);
  } else if (missing.empty() && !methods.empty()) {
    detail = ", whose " + listed(methods) + (methods.size() == 1 ? " is a method" : " are methods");
  }
  raise(PyExc_TypeError, argument_label(arg_name) + " has incorrect type (expected an object with the " +
                             (names.size() == 1 ? "attribute " : "attributes ") + listed(names) +
                             (none_ok ? " or None" : "") + ", got " + given_type_name(value) + detail + ")" +
                             (fix != nullptr ? ": " + std::string(fix) : std::string()));
}

void require_path(py::handle value, const char* arg_name) {
  PyObject* v = value.ptr();
  // Matching "os", "PathLike" admits any class with __fspath__; nothing else, None included, is
  // taken.
  if (PyUnicode_Check(v) || PyBytes_Check(v) || isinstance_of(value, "os", "PathLike")) return;
  raise(PyExc_TypeError, argument_label(arg_name) +
                             " has incorrect type (expected a path: str, bytes or os.PathLike, got " +
                             given_type_name(value) + ")");
}

void require_one_column_name(py::handle value, const char* arg_name) {
  const std::string argument = argument_label(arg_name);
  if (value.is_none()) {
    raise(PyExc_TypeError, argument + " takes one column name, not None: pass the column's name.");
  }
  // Any hashable value passes, so a tuple is taken as one label. Only unhashable values such as
  // lists, sets and dicts go on to be refused.
  if (PyObject_Hash(value.ptr()) != -1) return;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  std::string fix = "pass the name itself";
  // A list of one name is the likeliest slip: name the fix with it.
  if (PyList_Check(value.ptr()) && PyList_GET_SIZE(value.ptr()) == 1) {
    fix = "pass the name itself, " + short_repr(PyList_GET_ITEM(value.ptr(), 0));
  }
  raise(PyExc_TypeError, argument + " takes one column name, not a " + given_type_name(value) + " (" +
                             short_repr(value) + "): " + fix + ".");
}

}  // namespace orvik::bind
