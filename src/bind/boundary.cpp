#include "bind/boundary.hpp"

#include <algorithm>
#include <string>

#include "bind/pyutil.hpp"

namespace orvik::bind {

namespace {

// The type's name as Python's own messages print it (%.200s of tp_name).
std::string type_name(py::handle value) { return std::string(Py_TYPE(value.ptr())->tp_name).substr(0, 200); }

// TypeError "Argument '<name>' has incorrect type (expected <expected>, got <type>)" for a setting that
// is no number of the kind expected; a text that `parse` reads as one gets the fix ": pass the number
// itself, <number>, not its text".
[[noreturn]] void refuse_number_setting(py::handle value, const char* arg_name, const char* expected,
                                        PyObject* (*parse)(PyObject*)) {
  PyObject* v = value.ptr();
  std::string given = type_name(value);
  std::string fix;
  if (PyUnicode_Check(v)) {
    given += " " + short_repr(value);
    if (auto number = owned_or_absent(parse(v), PyExc_ValueError)) {
      fix = ": pass the number itself, " + std::string(py::str(*number)) + ", not its text";
    }
  }
  raise(PyExc_TypeError, "Argument '" + std::string(arg_name).substr(0, 200) +
                             "' has incorrect type (expected " + expected + ", got " + given + ")" + fix);
}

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
  require_value_list(value, arg_name, "column names");
}

void require_real_number(py::handle value, const char* arg_name) {
  PyObject* v = value.ptr();
  if (PyFloat_Check(v) || PyLong_Check(v) || isinstance_of(value, "numbers", "Real")) return;
  // An integer's text is shown as the integer ("10", not "10.0"): a count passed as text wants its
  // own number back.
  refuse_number_setting(value, arg_name, "a real number", [](PyObject* text) -> PyObject* {
    PyObject* whole = PyLong_FromUnicodeObject(text, 10);
    if (whole != nullptr || !PyErr_ExceptionMatches(PyExc_ValueError)) return whole;
    PyErr_Clear();
    return PyFloat_FromString(text);
  });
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

namespace {

// Whether the module `name` is loaded: an object of a class it defines cannot exist before it is.
bool loaded_module(const char* name) {
  PyObject* found = PyDict_GetItemString(PyImport_GetModuleDict(), name);  // borrowed, sets no error
  return found != nullptr && found != Py_None;
}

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
  const std::string name = type_name(value);
  const bool vowel = !name.empty() && std::string("aeiouAEIOU").find(name[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + name;
}

[[noreturn]] void refuse_kind(py::handle value, FrameKind kind, const char* arg_name, const char* expected,
                              const char* fix) {
  raise(PyExc_TypeError, "Argument '" + std::string(arg_name).substr(0, 200) + "' takes " + expected +
                             ", not " + given_kind(value, kind) + (fix[0] != '\0' ? ": " : "") + fix +
                             (fix[0] != '\0' ? "." : ""));
}

// What a frame check takes, and the fix for the one kind given in its place that has a plain one; None
// is always given the fix `for_none`.
struct KindCheck {
  FrameKind takes;
  const char* expected;
  FrameKind fixable;
  const char* fix;
  const char* for_none;
};

void require_kind(py::handle value, const char* arg_name, const KindCheck& check) {
  const FrameKind kind = frame_kind(value);
  if (kind == check.takes) return;
  refuse_kind(value, kind, arg_name, check.expected,
              kind == check.fixable     ? check.fix
              : kind == FrameKind::none ? check.for_none
                                        : "");
}

}  // namespace

void require_pandas_frame(py::handle value, const char* arg_name) {
  require_kind(value, arg_name,
               {FrameKind::pandas_frame, "a pandas DataFrame", FrameKind::spark_frame,
                "convert it first with .toPandas()", "pass the frame"});
}

void require_spark_frame(py::handle value, const char* arg_name) {
  require_kind(value, arg_name,
               {FrameKind::spark_frame, "a Spark DataFrame", FrameKind::pandas_frame,
                "convert it first with spark.createDataFrame(frame)", "pass the frame"});
}

void require_pandas_column(py::handle value, const char* arg_name) {
  require_kind(value, arg_name,
               {FrameKind::pandas_column, "a pandas Series (one column)", FrameKind::pandas_frame,
                "pick the column, frame['name']", "pass the column"});
}

void require_column_name(py::handle value, const char* arg_name) {
  const FrameKind kind = frame_kind(value);
  if (kind == FrameKind::none || kind == FrameKind::other) return;
  refuse_kind(value, kind, arg_name, "a column name", "pass the column's name");
}

ColumnUse::ColumnUse(std::string table_, std::string purpose_, NameMatch match_)
    : table(std::move(table_)), purpose([text = std::move(purpose_)] { return text; }), match(match_) {}

ColumnUse::ColumnUse(std::string table_, std::function<std::string()> purpose_, NameMatch match_)
    : table(std::move(table_)), purpose(std::move(purpose_)), match(match_) {}

namespace {

// A list or mapping would select several columns, or none: refused before the frame is asked.
void require_single_label(py::handle label, const std::string& table) {
  if (PyObject_Hash(label.ptr()) != -1) return;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  raise(PyExc_TypeError, py::str("A column name of the {} must be a single label, got {}: {!r}")
                             .format(table, type_name(label), label));
}

[[noreturn]] void refuse_missing(py::handle held, py::handle name, const ColumnUse& use) {
  py::list listed(py::reinterpret_borrow<py::object>(held));
  const std::string holds =
      py::len(listed) == 0 ? std::string("it holds no column") : "it holds " + listed_reprs(listed, 8);
  raise(PyExc_KeyError, "The " + use.table + " has no column " + short_repr(name) + ", " + use.purpose() +
                            "; " + holds + ". Check the name's spelling and letter case.");
}

[[noreturn]] void refuse_repeated(py::handle name, py::handle count, const ColumnUse& use) {
  raise(PyExc_ValueError, "The " + use.table + " has " + std::string(py::str(count)) + " columns named " +
                              short_repr(name) + ", " + use.purpose() +
                              "; rename or drop all but one of them.");
}

}  // namespace

void require_columns(py::handle frame, py::handle names, const ColumnUse& use) {
  py::object held = frame.attr("columns");
  // A pandas index knows whether it repeats a name; a Spark frame's names are a plain list, counted once
  // (as are a repeating index's), so a wide frame is not scanned per name.
  std::optional<py::object> unique = attr_or_absent(held, interned("is_unique"));
  const bool repeats = !unique || !truthy(*unique);
  py::dict counts;
  py::set folded;
  if (repeats || use.match == NameMatch::spark) {
    for (py::handle held_name : held) {
      if (PyObject_Hash(held_name.ptr()) == -1) throw py::error_already_set();
      std::optional<py::object> seen = dict_get(counts, held_name);
      counts[held_name] = py::int_(seen ? to_int64(*seen) + 1 : 1);
      if (use.match == NameMatch::spark && PyUnicode_Check(held_name.ptr()))
        folded.add(held_name.attr("lower")());
    }
  }
  for (py::handle name : names) {
    require_single_label(name, use.table);
    const bool held_name = unique ? contains(held, name) : dict_get(counts, name).has_value();
    if (!held_name) {
      if (use.match == NameMatch::spark && PyUnicode_Check(name.ptr()) &&
          folded.contains(name.attr("lower")()))
        continue;
      refuse_missing(held, name, use);
    }
    if (!repeats) continue;
    std::optional<py::object> count = dict_get(counts, name);
    if (count && to_int64(*count) > 1) refuse_repeated(name, *count, use);
  }
}

void require_distinct_names(py::handle names, const char* arg_name) {
  py::dict counts;
  for (py::handle name : names) {
    if (PyObject_Hash(name.ptr()) == -1) {
      // No single label: the column check names it.
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      continue;
    }
    std::optional<py::object> seen = dict_get(counts, name);
    counts[name] = py::int_(seen ? to_int64(*seen) + 1 : 1);
  }
  for (auto [name, count] : counts) {
    if (to_int64(count) < 2) continue;
    raise(PyExc_ValueError, "Argument '" + std::string(arg_name).substr(0, 200) + "' lists " +
                                short_repr(name) + " " + std::string(py::str(count)) +
                                " times: list each column once.");
  }
}

py::object one_column(py::handle frame, py::handle label, const ColumnUse& use) {
  require_single_label(label, use.table);
  std::optional<py::object> found = absent_on(PyExc_KeyError, [&] { return py::object(frame[label]); });
  if (!found) {
    // A KeyError of a name the frame does hold (raised inside an odd column type) passes through as is.
    py::object held = frame.attr("columns");
    if (!contains(held, label)) refuse_missing(held, label, use);
    found = py::object(frame[label]);
  }
  py::object column = std::move(*found);
  if (py::hasattr(column, "ndim") && column.attr("ndim").cast<int>() == 1) return column;
  py::object shape = py::getattr(column, "shape", py::none());
  py::object count = !shape.is_none() && py::len(shape) == 2 ? py::object(shape[py::int_(1)])
                                                             : py::object(py::str("several"));
  refuse_repeated(label, count, use);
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

// ---- Callables -----------------------------------------------------------------------------------

void require_callable(py::handle value, const char* arg_name) {
  if (PyCallable_Check(value.ptr())) return;
  raise(PyExc_TypeError, "Argument '" + std::string(arg_name).substr(0, 200) +
                             "' has incorrect type (expected a callable, got " + type_name(value) + ")");
}

// ---- Integer settings ----------------------------------------------------------------------------

std::int64_t require_integer(py::handle value, const char* arg_name) {
  if (PyIndex_Check(value.ptr())) return to_int64(value);
  refuse_number_setting(value, arg_name, "an integer",
                        [](PyObject* text) { return PyLong_FromUnicodeObject(text, 10); });
}

// ---- Lists of values -----------------------------------------------------------------------------

void require_value_list(py::handle value, const char* arg_name, const char* items) {
  PyObject* v = value.ptr();
  const std::string name = std::string(arg_name).substr(0, 200);
  if (PyUnicode_Check(v) || PyBytes_Check(v)) {
    const std::string shown = short_repr(value);
    raise(PyExc_TypeError, "Argument '" + name + "' takes a list of " + items + ", not a single " +
                               type_name(value) + " (" + shown + "): pass [" + shown + "].");
  }
  if (!py::isinstance<py::iterable>(value)) {
    raise(PyExc_TypeError, "Argument '" + name + "' has incorrect type (expected a list of " + items +
                               ", got " + type_name(value) + ")");
  }
}

// ---- Documents -----------------------------------------------------------------------------------

namespace {

// Keys longer than this are no slip of a key a reader reads.
constexpr Py_ssize_t kLongestNearKey = 256;

std::u32string code_points(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  std::u32string out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(static_cast<char32_t>(PyUnicode_READ(kind, data, i)));
  return out;
}

// Letters inserted, dropped or replaced, a swap of two neighbours counting as one.
std::size_t slip_distance(const std::u32string& a, const std::u32string& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

bool is_read(PyObject* key, const std::vector<const char*>& read) {
  for (const char* r : read) {
    if (PyUnicode_CompareWithASCIIString(key, r) == 0) return true;
  }
  return false;
}

}  // namespace

// The key as a writer means it: without surrounding spaces, in one letter case.
static py::object bare_key(py::handle key) {
  return call_method(call_method(key, interned("strip")), interned("casefold"));
}

bool near_spelling(py::handle a, py::handle b) {
  if (!PyUnicode_Check(a.ptr()) || !PyUnicode_Check(b.ptr())) return false;
  // A slip of letter case or of spaces around a key is near whatever its length ("Id" for "id").
  if (PyUnicode_Compare(a.ptr(), b.ptr()) != 0 && compare_true(bare_key(a), bare_key(b), Py_EQ)) return true;
  const Py_ssize_t la = PyUnicode_GET_LENGTH(a.ptr()), lb = PyUnicode_GET_LENGTH(b.ptr());
  if (la > kLongestNearKey || lb > kLongestNearKey || la - lb > 2 || lb - la > 2) return false;
  const std::size_t d = slip_distance(code_points(a.ptr()), code_points(b.ptr()));
  return d >= 1 && d <= 2 && 3 * d <= static_cast<std::size_t>(std::max(la, lb));
}

// The keys of a mapping as it lists them: a dict's own, or what `keys()` gives of any other object that
// has it; none for an object with `get` only.
static std::vector<py::object> listed_keys(py::handle mapping) {
  std::vector<py::object> keys;
  if (PyDict_Check(mapping.ptr())) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value))
      keys.push_back(py::reinterpret_borrow<py::object>(key));
    return keys;
  }
  std::optional<py::object> listed = attr_or_absent(mapping, interned("keys"));
  if (!listed) return keys;
  for (py::handle key : (*listed)()) keys.push_back(py::reinterpret_borrow<py::object>(key));
  return keys;
}

void refuse_near_spellings(py::handle mapping, const std::vector<const char*>& read,
                           const std::function<std::string()>& owner, const char* what,
                           const std::function<std::string()>& where) {
  const std::vector<py::object> keys = listed_keys(mapping);
  for (const char* wanted : read) {
    bool present = false;
    for (const py::object& key : keys) {
      if (PyUnicode_Check(key.ptr()) && PyUnicode_CompareWithASCIIString(key.ptr(), wanted) == 0)
        present = true;
    }
    if (present) continue;
    const py::str wanted_text(wanted);
    for (const py::object& key : keys) {
      if (!PyUnicode_Check(key.ptr()) || is_read(key.ptr(), read) || !near_spelling(wanted_text, key))
        continue;
      raise(PyExc_ValueError, py::str("{} has no {} \"{}\"{} but has \"{}\": correct the key's spelling.")
                                  .format(owner(), what, wanted_text, where ? where() : std::string(), key));
    }
  }
}

// ---- Settings converted to numbers ---------------------------------------------------------------

double to_real_argument(py::handle value, const char* arg_name) {
  try {
    return to_real(value);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
  }
  require_real_number(value, arg_name);
  // A real number whose own conversion fails: that error, as to_real gives it.
  return to_real(value);
}

}  // namespace orvik::bind
