// The checks of one argument's kind, each raising TypeError (ValueError for a value of the right kind
// that cannot be taken) that names the argument, the kind it takes, the kind given and the fix where one
// is plain, before the entry does any work. An entry declares its arguments' kinds (bind/arguments.hpp),
// and the declaration's checker runs these; an entry calls one itself only for a value it finds inside
// another (an item of a mapping, a setting read from a document).
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace orvik::bind {

namespace py = pybind11;

// "Argument '<name>'", the name cut at 200 characters: how every refusal of an argument begins.
std::string argument_label(const char* arg_name);

// ---- Exact types ---------------------------------------------------------------------------------

// Raises TypeError "Argument '<name>' has incorrect type (expected <type>, got <type>)" unless `value`
// is exactly of `expected` (no subclass, no None; so a bool is never an int). An int given as its text
// gets the fix after the fixed text: ": pass the number itself, 5, not its text".
void require_type(py::handle value, const char* arg_name, PyTypeObject* expected);
inline void require_list(py::handle v, const char* name) { require_type(v, name, &PyList_Type); }
inline void require_dict(py::handle v, const char* name) { require_type(v, name, &PyDict_Type); }
inline void require_str(py::handle v, const char* name) { require_type(v, name, &PyUnicode_Type); }
// Exactly an int, and one the native code holds: an int past the signed 64-bit range (10**30) raises
// ValueError naming the argument and the range (see require_int64_range).
void require_int(py::handle value, const char* arg_name);

// Raises TypeError "Expected <type_name>, got <type>" unless `value` is exactly of `type`: the check of
// a field read from a record (no argument name to give).
void require_exact(py::handle value, PyTypeObject* type, const char* type_name);

// The argument `arg_name` that takes column names (a list, or any iterable that the entry accepts) is
// given as one: a text (str, NumPy's text scalar included, or bytes) would be read letter by letter, and
// anything that cannot be iterated names no columns. Raises TypeError naming the argument and the fix:
// "Argument 'feature_columns' takes a list of column names, not a single str ('price'): pass ['price']."
// Refused as well, with the same form of text: a frame or a column (pandas or Spark), whose iteration
// gives its column labels or its values rather than the names meant; a set, whose order follows the
// process's hash seed (so would the order of the rules and their ids); a mapping. An item that is None,
// or that cannot be a label (a list, a dict: anything unhashable), names no column: "Argument
// 'feature_columns' holds None at position 1, which names no column: list the columns' names only."
// Items are looked at in a list, a tuple or any iterable that iteration does not spend; an iterator's
// items are left to the entry, which reads them once. None is the caller's own decision (some entries
// take it for "none" or "infer"), checked before this.
void require_column_list(py::handle value, const char* arg_name);

// The setting `arg_name` is a real number: an int, a float, or any number that registers as
// numbers.Real (NumPy's numbers included; a truth value counts, as Python's own functions count it).
// Anything else, above all a number given as text, raises TypeError naming the argument and its type:
// "Argument 'threshold' has incorrect type (expected a real number, got str '0.8'): pass the number
// itself, 0.8, not its text."
void require_real_number(py::handle value, const char* arg_name);

// ---- Truth values --------------------------------------------------------------------------------

// The switch `arg_name` is read by its truth value, so it takes what has a plain one: True or False,
// NumPy's truth values, or a number (0 is false). A text is true whatever it says ("no", "false"); a
// set, a list, a mapping or a function is true whenever it holds anything, and a frame or a Series has
// no single truth value at all. Each raises TypeError naming the argument:
// "Argument 'is_majority' has incorrect type (expected a truth value, got str 'false'): pass True or
// False". `texts` are texts the entry reads itself (the quality gate's "false" and "true"): they pass,
// and the fix names them. None is checked before this: a declared switch (Arg::truth) reads it as false.
void require_truth_value(py::handle value, const char* arg_name,
                         std::initializer_list<const char*> texts = {});

// Whether `value` has the plain truth value require_truth_value takes: True or False, NumPy's truth
// values, or a number, never a text, bytes, None or an array (an array of one element included). For a
// switch found inside another value (a setting of a mapping), whose refusal names where it was found.
bool is_truth_value(py::handle value);

// ---- Frames --------------------------------------------------------------------------------------

// The kind of frame (or column) an argument takes. Each check raises TypeError naming the argument, the
// kind it takes and the kind given, with the fix where one is plain, before the entry does any work:
//   TypeError: Argument 'training_data' takes a pandas DataFrame, not a pyspark.sql.DataFrame: convert it
//   first with .toPandas().
// Fixes: a Spark frame where a pandas one goes, .toPandas(); a pandas frame where a Spark one goes,
// spark.createDataFrame(frame); a frame where a column goes, pick the column frame['name']; None, pass the
// frame. Spark is never imported by a check: a process that has not loaded it holds no Spark object.
void require_pandas_frame(py::handle value, const char* arg_name);
// The same with `error` in place of TypeError, where callers have always caught another type (an entry
// that has always read the frame's column labels first refuses a value without them with AttributeError).
void require_pandas_frame(py::handle value, const char* arg_name, PyObject* error);
void require_spark_frame(py::handle value, const char* arg_name);
void require_pandas_column(py::handle value, const char* arg_name);

// The argument `arg_name` that takes a column's name is given one, not the column or a frame: TypeError
// "Argument 'label_column' takes a column name, not a pandas.Series: pass the column's name." Anything
// else is left to the column check, which names a value that is no single label.
void require_column_name(py::handle value, const char* arg_name);

// ---- Callables -----------------------------------------------------------------------------------

// The argument `arg_name` can be called: TypeError "Argument 'callback' has incorrect type (expected a
// callable, got NoneType)", before any work that would call it only later. A `fix` (what to pass) ends
// the text after ": ".
void require_callable(py::handle value, const char* arg_name, const char* fix = nullptr);

// ---- Integer settings ----------------------------------------------------------------------------

// The setting `arg_name` as a signed 64-bit integer: an int or any object with __index__ (NumPy's
// integers). A truth value is no integer, and an array is no single one. Anything else, a float or a
// number given as text among them, raises TypeError naming the argument and its type: "Argument
// 'batch_size' has incorrect type (expected an integer, got str '500'): pass the number itself, 500,
// not its text." An integer past the signed 64-bit range raises require_int64_range's ValueError.
std::int64_t require_integer(py::handle value, const char* arg_name);

// The int `value` (exactly or by __index__) as a signed 64-bit integer; one past that range, which the
// native code cannot hold, raises ValueError naming the argument and the range: "Argument 'total_rows'
// is 1000000000000000000000000000000, more than the code holds: it takes a whole number from -2**63 to
// 2**63 - 1."
std::int64_t require_int64_range(py::handle value, const char* arg_name);

// ---- Counts --------------------------------------------------------------------------------------

// The setting `arg_name` counts something (classes, bins): a whole number from 1, returned as a signed
// 64-bit integer. It takes an int or any object with __index__ (NumPy's integers), and a real number whose
// value is whole (3.0: a count read from a float). A value of another kind (a truth value, a number given
// as text, None, an array) raises TypeError naming the argument and its type: "Argument 'bins_count' has
// incorrect type (expected a whole number, got str '10'): pass the number itself, 10, not its
// text". A number that counts nothing (0, -1, 2.5, an infinity, NaN, 2**63 or more) raises
// refuse_out_of_range's ValueError: "Argument 'bins_count' is 2.5, outside the range where it means
// anything: a count is a whole number from 1 to 2**63 - 1."
std::int64_t require_count(py::handle value, const char* arg_name);

// ---- Lists of values -----------------------------------------------------------------------------

// The argument `arg_name` that takes a list of values (labels, groups) is given as one: a text (str,
// NumPy's text scalar included, or bytes) would be read letter by letter, and anything that cannot be
// iterated holds no values. `items` names what the list holds ("labels"). Raises TypeError naming the
// argument and the fix, as require_column_list does for column names:
// "Argument 'inputs["favourable_class"]' takes a list of labels, not a single str ('yes'): pass ['yes']."
// None is the caller's own decision, checked before this.
void require_value_list(py::handle value, const char* arg_name, const char* items);

// ---- Settings converted to numbers ---------------------------------------------------------------

// The setting `arg_name` as to_real converts it (a float, an int, any object with __float__ or
// __index__: NumPy's numbers, a decimal). A value it refuses with TypeError raises require_real_number's
// TypeError naming the argument and its type instead of float()'s, which names neither: "Argument
// 'tail_discard_threshold' has incorrect type (expected a real number, got str '0.01'): pass the number
// itself, 0.01, not its text".
double to_real_argument(py::handle value, const char* arg_name);

// The number setting `arg_name` as to_real_argument converts it, and not NaN: NaN compares false with
// every number, so a limit or threshold of NaN would switch its test off without a word. ValueError
// "Argument 'two_column_learner_limit' is nan, which is no number a setting can compare with: pass a
// number." An infinity is kept: it is a bound that everything passes, or that nothing does.
double to_real_setting(py::handle value, const char* arg_name);

// ValueError for the setting `arg_name` given a value of the right type outside the range where it means
// anything, `range` saying what that range is and why: "Argument 'group_count' is -3, outside the range
// where it means anything: a group's row count is a whole number from 0 to 2**63 - 1."
[[noreturn]] void refuse_out_of_range(py::handle value, const char* arg_name, const std::string& range);

// ---- Objects, paths, one name ------------------------------------------------------------------

// The argument `arg_name` is an object of class `cls` (a subclass included), or None when `none_ok`:
// "Argument 'accuracy_sentinel' has incorrect type (expected AccuracySentinel or None, got str)". A `fix`
// (how to make one) ends the text after ": ".
void require_instance(py::handle value, py::handle cls, const char* arg_name, bool none_ok,
                      const char* fix = nullptr);

// The argument `arg_name` is an outside object read by its attributes `names` (a column object whose
// name and value_counts a rule reads), whatever its class. Refused, with TypeError naming the argument,
// the attributes and the fix (when given) after ": ": an object without one of them; one whose attribute
// is a method or another callable, which the entry would read as a value and never call (a pandas
// Series' value_counts); and a frame or a column (pandas or Spark), whose attributes are its columns or
// index labels rather than the statistics meant:
// "Argument 'source_column' has incorrect type (expected an object with the attributes name and
// value_counts, got Series, whose value_counts is a method): build it from the column with
// DataColumn.from_series(frame['name'])."
// None is the caller's own decision, checked before this. The attributes' values are read, not tested,
// but for those named in `texts`, which the entry stores as texts: one that is no str (a str subclass,
// NumPy's text scalar, is one) is refused once the object holds every attribute, ending with `text_fix`:
// "Argument 'column' has incorrect type (expected an object whose name is a text, got types.SimpleNamespace
// whose name is 0 (int)): column names are stored as texts. ..."
void require_attributes(py::handle value, const char* arg_name, const std::vector<std::string>& names,
                        bool none_ok = false, const char* fix = nullptr,
                        const std::vector<std::string>& texts = {}, const char* text_fix = nullptr);

// The argument is a path as the operating system's functions take one: a str, bytes or any os.PathLike.
// "Argument 'file_name' has incorrect type (expected a path: str, bytes or os.PathLike, got NoneType)".
void require_path(py::handle value, const char* arg_name);

// The argument names one column: not None, and a single label rather than a list, a set or a mapping of
// them (a tuple is one label of a column index with levels). TypeError naming the argument and the fix:
// "Argument 'label_column' takes one column name, not a list (['species']): pass the name itself."
void require_one_column_name(py::handle value, const char* arg_name);

}  // namespace orvik::bind
