// Python's own rules at the native boundary: truth, comparison, look-ups, calls, unpacking, number
// conversions, rounding and the errors raised to callers. Every module reaches them through this header,
// so the native code answers and fails exactly as Python would.
//
// Which error form to use: a C-API result goes through `owned` (a new reference) or `checked` (a status),
// which raise the error that call set; an error of our own goes through one of the raise helpers below.
// Nothing else raises: no `PyErr_Set*` followed by a throw (those calls live in bind/boundary.cpp only),
// and no pybind11 or C++ exception type (py::value_error, std::runtime_error ...) thrown to a caller.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvik::bind {

namespace py = pybind11;

// ---- C-API results -------------------------------------------------------------------------------

// A new reference returned by a C-API call, or the error that call set raised as a C++ exception:
//   py::object sum = owned(PyNumber_Add(a.ptr(), b.ptr()));
inline py::object owned(PyObject* new_reference) {
  if (new_reference == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(new_reference);
}

// The result of a C-API call that reports an error as a negative number (PyObject_IsTrue,
// PySequence_Contains, PyObject_IsInstance ...), with that error raised.
inline int checked(int status) {
  if (status < 0) throw py::error_already_set();
  return status;
}

// A new reference returned by a C-API call, or absent when the call failed with an error of type
// `absent_error` (which is cleared); any other error is raised. For look-ups where one error means "not
// there":  owned_or_absent(PyObject_GetAttr(o, name), PyExc_AttributeError).
std::optional<py::object> owned_or_absent(PyObject* new_reference, PyObject* absent_error);

// Runs `f` (returning a py::object) and gives its result, or absent when it raised an error of type
// `absent_error` (a subclass included), which is then dropped; any other error propagates.
//   std::optional<py::object> v = absent_on(PyExc_KeyError, [&] { return mapping[key]; });
bool error_matches(const py::error_already_set& error, PyObject* type);
template <typename F>
std::optional<py::object> absent_on(PyObject* absent_error, F&& f) {
  try {
    return py::object(std::forward<F>(f)());
  } catch (py::error_already_set& e) {
    if (!error_matches(e, absent_error)) throw;
    return std::nullopt;
  }
}

// ---- Truth, comparison, membership ---------------------------------------------------------------

// bool(value); errors of __bool__ pass through.
inline bool truthy(py::handle value) { return checked(PyObject_IsTrue(value.ptr())) == 1; }

// `a <op> b` (op is Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT or Py_GE) as Python evaluates it, result object
// included (an array or series for element-wise comparisons).
inline py::object compare(py::handle a, py::handle b, int op) {
  return owned(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

// bool(a <op> b).
inline bool compare_true(py::handle a, py::handle b, int op) { return truthy(compare(a, b, op)); }

// `item in container`.
inline bool contains(py::handle container, py::handle item) {
  return checked(PySequence_Contains(container.ptr(), item.ptr())) == 1;
}

// ---- Names, attributes, look-ups -----------------------------------------------------------------

// The interned str of `text`. Interning takes a dictionary look-up, so a name used on a hot path is
// interned once into the module's state (bind/module_state.hpp), not at every call.
py::str interned(const char* text);

// A built-in type (str, int, float, set, type, property ...) as the Python object it is: no look-up in
// builtins, which a module could not have replaced anyway.
inline py::handle builtin_type(PyTypeObject& type) { return reinterpret_cast<PyObject*>(&type); }

// getattr(obj, name), for a name interned once.
inline py::object attr(py::handle obj, py::handle name) {
  return owned(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

// getattr(obj, name) or absent when obj has no such attribute (AttributeError); other errors propagate.
std::optional<py::object> attr_or_absent(py::handle obj, py::handle name);

// mapping[key] for any mapping, with the mapping's own error for a missing key.
inline py::object item(py::handle mapping, py::handle key) {
  return owned(PyObject_GetItem(mapping.ptr(), key.ptr()));
}
inline py::object item(py::handle mapping, const char* key) { return item(mapping, py::str(key)); }

// dict[key] of an exact or derived dict, or absent when the dict lacks the key (no KeyError is made).
// Errors of hashing or comparing the key propagate.
std::optional<py::object> dict_get(py::handle dict, py::handle key);

// `module.name` of a module imported on first use, held for the life of the process (bind/module_state.hpp
// says when to use it). The table is a toolkit cache, one per extension module, filled under the GIL and
// never freed (no Python object is released by a C++ static destructor).
py::handle cached_attr(const char* module, const char* name);

// isinstance(value, module.name), the class read through cached_attr.
bool isinstance_of(py::handle value, const char* module, const char* name);

// ---- Calls ---------------------------------------------------------------------------------------

// fn(*args[:n_positional], **dict(zip(keywords, args[n_positional:]))) by vectorcall, without building a
// tuple or a dict; `keywords` is a tuple of interned names (or null for positional calls only).
template <std::size_t N>
py::object call(py::handle fn, PyObject* const (&args)[N], std::size_t n_positional = N,
                py::handle keywords = py::handle()) {
  return owned(PyObject_Vectorcall(fn.ptr(), args, n_positional, keywords.ptr()));
}

// fn(a, b, ...) by vectorcall, every argument positional.
template <typename... A>
  requires(std::convertible_to<A, py::handle> && ...)
py::object call(py::handle fn, const A&... args) {
  // argv[0] is the spare slot that PY_VECTORCALL_ARGUMENTS_OFFSET lets a bound method use.
  PyObject* argv[] = {nullptr, py::handle(args).ptr()...};
  return owned(
      PyObject_Vectorcall(fn.ptr(), argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// obj.name(a, b, ...) by vectorcall, for a name interned once; every argument positional.
template <typename... A>
  requires(std::convertible_to<A, py::handle> && ...)
py::object call_method(py::handle obj, py::handle name, const A&... args) {
  PyObject* const argv[] = {obj.ptr(), py::handle(args).ptr()...};
  return owned(PyObject_VectorcallMethod(name.ptr(), argv, sizeof...(A) + 1, nullptr));
}

// ---- Unpacking, rounding, number conversions -----------------------------------------------------

// `a, b, ... = value` into exactly `n` items, with Python's own errors: TypeError "cannot unpack
// non-iterable <type> object", ValueError "not enough values to unpack (expected <n>, got <k>)" and
// "too many values to unpack (expected <n>)"; errors of the iteration itself pass through.
std::vector<py::object> unpack(py::handle value, std::size_t n);

// `a, b = value`, as unpack(value, 2).
std::pair<py::object, py::object> unpack_pair(py::handle value);

// round(value) and round(value, digits) of Python: the value's own __round__, so an int stays an int, a
// float gives a float (ndigits given) or an int (ndigits omitted), NumPy scalars round as NumPy does, and
// a value without __round__ raises Python's TypeError. (The exact rounding of a C double without the GIL
// is core/fairness's round_places.)
py::object py_round(py::handle value);
py::object py_round(py::handle value, int digits);

// The value as a C double, as the real-number parameter of a Python built-in takes it (math.isnan(x)):
// a float, an int (OverflowError beyond a double's range), or any object with __float__ or __index__;
// anything else raises TypeError "must be real number, not <type>". Text is no number (no float("1")).
double to_real(py::handle value);

// The value as a signed 64-bit integer: an int (a bool included) or any object with __index__, as a
// C long long parameter takes it; a float or text raises TypeError "'<type>' object cannot be
// interpreted as an integer", an int beyond 64 bits raises OverflowError.
std::int64_t to_int64(py::handle value);

// ---- Argument checks -----------------------------------------------------------------------------

// Raises TypeError "Argument '<name>' has incorrect type (expected <type>, got <type>)" unless `value`
// is exactly of `expected` (no subclass, no None; so a bool is never an int).
void require_type(py::handle value, const char* arg_name, PyTypeObject* expected);
inline void require_list(py::handle v, const char* name) { require_type(v, name, &PyList_Type); }
inline void require_dict(py::handle v, const char* name) { require_type(v, name, &PyDict_Type); }
inline void require_str(py::handle v, const char* name) { require_type(v, name, &PyUnicode_Type); }
inline void require_int(py::handle v, const char* name) { require_type(v, name, &PyLong_Type); }

// Raises TypeError "Expected <type_name>, got <type>" unless `value` is exactly of `type`: the check of
// a field read from a record (no argument name to give).
void require_exact(py::handle value, PyTypeObject* type, const char* type_name);

// The argument `arg_name` that takes column names (a list, or any iterable that the entry accepts) is
// given as one: a text (str, NumPy's text scalar included, or bytes) would be read letter by letter, and
// anything that cannot be iterated names no columns. Raises TypeError naming the argument and the fix:
// "Argument 'feature_columns' takes a list of column names, not a single str ('price'): pass ['price']."
// None is the caller's own decision (some entries take it for "none" or "infer"), checked before this.
void require_column_list(py::handle value, const char* arg_name);

// The setting `arg_name` is a real number: an int, a float, or any number that registers as
// numbers.Real (NumPy's numbers included; a truth value counts, as Python's own functions count it).
// Anything else, above all a number given as text, raises TypeError naming the argument and its type:
// "Argument 'threshold' has incorrect type (expected a real number, got str '0.8'): pass the number
// itself, 0.8, not its text."
void require_real_number(py::handle value, const char* arg_name);

// ---- Raising errors of our own -------------------------------------------------------------------

// Raises `type(message)`; the message is Python text, C text or a std::string.
[[noreturn]] void raise(py::handle type, py::handle message);
[[noreturn]] void raise(py::handle type, const char* message);
[[noreturn]] void raise(py::handle type, const std::string& message);

// Raises Python's base `Exception(message)`, the plain error of messages callers match on.
[[noreturn]] inline void raise_plain(py::handle message) { raise(PyExc_Exception, message); }
[[noreturn]] inline void raise_plain(const char* message) { raise(PyExc_Exception, message); }

// Raises `type(message)` the way a `raise` inside an `except` block does: the caught error becomes the
// new error's __context__, and an error the caller is itself handling is left as it was.
// The message is Python text or C text, as for `raise`.
[[noreturn]] void raise_while_handling(py::handle type, py::handle message,
                                       const py::error_already_set& caught);
[[noreturn]] void raise_while_handling(py::handle type, const char* message,
                                       const py::error_already_set& caught);

// Raises `type(message)` as `raise type(message) from cause` does: `cause` (an exception or None) is the
// new error's __cause__, shown by a traceback in place of its context, and an error the caller is
// itself handling becomes its __context__. For a failure whose fixed text callers match on, while logs
// still tell what went wrong.
[[noreturn]] void raise_from(py::handle type, const char* message, py::handle cause);

// Raises an instance of the error class `type` built from `args`, as `raise type(*args)` does (a class
// that makes no exception raises Python's TypeError "exceptions must derive from BaseException").
[[noreturn]] void raise_instance(py::handle type, const py::tuple& args);

// Raises KeyError(key) as a mapping look-up does: the exception's args is `(key,)` even when the key is
// itself a tuple (so `KeyError(('a', 'b'))`, never `KeyError('a', 'b')`).
[[noreturn]] void raise_key_error(py::handle key);

// Raises the bare NotImplementedError (the type, as `raise NotImplementedError` does), or one with a
// message.
[[noreturn]] void raise_not_implemented();
[[noreturn]] void raise_not_implemented(const char* message);

// ---- Frames --------------------------------------------------------------------------------------

// The kind of frame (or column) an argument takes. Each check raises TypeError naming the argument, the
// kind it takes and the kind given, with the fix where one is plain, before the entry does any work:
//   TypeError: Argument 'training_data' takes a pandas DataFrame, not a pyspark.sql.DataFrame: convert it
//   first with .toPandas().
// Fixes: a Spark frame where a pandas one goes, .toPandas(); a pandas frame where a Spark one goes,
// spark.createDataFrame(frame); a frame where a column goes, pick the column frame['name']; None, pass the
// frame. Spark is never imported by a check: a process that has not loaded it holds no Spark object.
void require_pandas_frame(py::handle value, const char* arg_name);
void require_spark_frame(py::handle value, const char* arg_name);
void require_pandas_column(py::handle value, const char* arg_name);

// The argument `arg_name` that takes a column's name is given one, not the column or a frame: TypeError
// "Argument 'label_column' takes a column name, not a pandas.Series: pass the column's name." Anything
// else is left to the column check, which names a value that is no single label.
void require_column_name(py::handle value, const char* arg_name);

// How the column check matches a name against the frame's names: exactly, or as Spark resolves a column
// (without regard to letter case unless the session says otherwise, so a name that differs from a held one
// only in letter case is left to Spark).
enum class NameMatch { exact, spark };

// What the column check says of a frame and of the columns an entry reads from it, when it refuses one:
// `table` names the frame ("payload", "training table"); `purpose` says what the columns are for ("a
// feature column", "the label column", "which value band rule '9c1e...' reads"), and is made only when a
// column is refused, so a check run per rule pays nothing for its text.
struct ColumnUse {
  ColumnUse(std::string table, std::string purpose, NameMatch match = NameMatch::exact);
  ColumnUse(std::string table, std::function<std::string()> purpose, NameMatch match = NameMatch::exact);
  std::string table;
  std::function<std::string()> purpose;
  NameMatch match;
};

// The one column check of an entry that reads columns of a caller's frame (pandas or Spark: anything with
// `columns`) by name. For each of `names` in order, before any work:
// - a name that is no single label (a list, a mapping) raises TypeError
//   "A column name of the payload must be a single label, got list: ['y']";
// - a name the frame lacks raises KeyError naming it, what it is for and the first few columns held:
//   "The payload has no column 'county', the source column of grouped band rule '9c1e...'; it holds 'age',
//   'income', 'state' and 9 more. Check the name's spelling and letter case.";
// - a name the frame holds more than once raises ValueError naming it, since a column is read by its name
//   and an entry would otherwise read (or mark) the rows of every column of that name:
//   "The training table has 2 columns named 'age', a feature column; rename or drop all but one of them."
void require_columns(py::handle frame, py::handle names, const ColumnUse& use);

// require_columns for the one name `label`, then the column itself, frame[label], a one-dimensional
// result; a selection that gives more than one column (labels of a column index with levels) raises the
// check's ValueError. A name held once is looked up as it is, so a check that reads many columns pays for
// no more than the look-up.
py::object one_column(py::handle frame, py::handle label, const ColumnUse& use);

// Raises TypeError unless `name`, a column name taken from the caller's frame, is a str (NumPy's text
// scalars included, as scikit-learn takes them): the stored rules, documents and models keep column
// names as texts, and a number would not read back as the same name. The message names the column and the
// fix: "Column name 0 is of type numpy.int64, not str: column names are stored as texts. Convert the frame's
// column names first, frame.columns = frame.columns.astype(str), and name this column '0'."
void require_text_column_name(py::handle name);

// require_text_column_name of each name in the iterable `names`, in order: the first that is no text is
// named.
void require_text_column_names(py::handle names);

// The argument `arg_name` lists each column once: a name listed twice would be learnt or read twice
// over. Raises ValueError naming the first name listed more than once and the fix:
// "Argument 'feature_columns' lists 'age' 2 times: list each column once."
void require_distinct_names(py::handle names, const char* arg_name);

// ---- Callables -----------------------------------------------------------------------------------

// The argument `arg_name` can be called: TypeError "Argument 'callback' has incorrect type (expected a
// callable, got NoneType)", before any work that would call it only later.
void require_callable(py::handle value, const char* arg_name);

// ---- Integer settings ----------------------------------------------------------------------------

// The setting `arg_name` as a signed 64-bit integer: an int (a truth value included) or any object with
// __index__ (NumPy's integers), as to_int64 takes it, an int beyond 64 bits raising its OverflowError.
// Anything else, a float or a number given as text among them, raises TypeError naming the argument and
// its type: "Argument 'batch_size' has incorrect type (expected an integer, got str '500'): pass the
// number itself, 500, not its text."
std::int64_t require_integer(py::handle value, const char* arg_name);

// ---- Lists of values -----------------------------------------------------------------------------

// The argument `arg_name` that takes a list of values (labels, groups) is given as one: a text (str,
// NumPy's text scalar included, or bytes) would be read letter by letter, and anything that cannot be
// iterated holds no values. `items` names what the list holds ("labels"). Raises TypeError naming the
// argument and the fix, as require_column_list does for column names:
// "Argument 'inputs["favourable_class"]' takes a list of labels, not a single str ('yes'): pass ['yes']."
// None is the caller's own decision, checked before this.
void require_value_list(py::handle value, const char* arg_name, const char* items);

// ---- Documents -----------------------------------------------------------------------------------

// Whether two keys are near in spelling: a slip of one or two letters (an edit distance, a swap of
// neighbours counting once, of 1 or 2, and at most a third of the longer key's length). So "constriants",
// "distrbution", "range" and "source_colum" are near the keys they miss, while keys of other words that a
// writer may add beside them ("count_actual" beside "count", "max" beside "min") are not. Keys that differ
// only in letter case or in spaces around them ("Id" and "id", "lower " and "lower") are near whatever
// their length.
bool near_spelling(py::handle a, py::handle b);

// A stored document that a reader reads the keys `read` of (the rule set's top level, a rule's envelope
// or its content) is refused when one of them is absent while a key the reader does not read, spelt near
// it, is present: the reader would otherwise load the document without that key's part. Raises
// ValueError naming both keys, `owner` and the fix:
//   ValueError: The value spread rule '9c1e...' (value_spread_rule) has no content key "distribution" but
//   has "distrbution": correct the key's spelling.
// `what` names the keys ("key", "content key"). A key the reader reads is never a candidate, nor one that
// is no text; a mapping whose keys cannot be listed (an object with `get` only) is not looked at.
// `owner` is made only when a key is refused, so a reader of many documents pays nothing for its text.
// `where`, when given, places the mapping inside its document (" in content.distribution") after the key.
void refuse_near_spellings(py::handle mapping, const std::vector<const char*>& read,
                           const std::function<std::string()>& owner, const char* what,
                           const std::function<std::string()>& where = nullptr);
inline void refuse_near_spellings(py::handle mapping, const std::vector<const char*>& read,
                                  const std::string& owner, const char* what) {
  refuse_near_spellings(mapping, read, [&] { return owner; }, what);
}

// ---- Settings converted to numbers ---------------------------------------------------------------

// The setting `arg_name` as to_real converts it (a float, an int, any object with __float__ or
// __index__: NumPy's numbers, a decimal). A value it refuses with TypeError raises require_real_number's
// TypeError naming the argument and its type instead of float()'s, which names neither: "Argument
// 'tail_discard_threshold' has incorrect type (expected a real number, got str '0.01'): pass the number
// itself, 0.01, not its text".
double to_real_argument(py::handle value, const char* arg_name);

}  // namespace orvik::bind
