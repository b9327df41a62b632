/*
 * Registers on a Python module one thin function per toolkit helper; each converts its Python
 * arguments, calls the helper with a fixed argument name such as "threshold" or "training_data",
 * and packs the result into a plain Python value, so tests can compare its result or error with
 * Python's own. Optional results become (found, value) tuples through found_or_absent.
 * register_boundary_probe is the only entry point: it adds the functions, then the ClassLevel
 * class, then require_value_list, all on the same module. Two functions build a throwaway class on
 * a fresh module to show how the class builder answers a classmethod of the wrong arity and a
 * constructor with no docstring.
 */
#include "bind/boundary_probe.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/document_spelling.hpp"
#include "bind/module_state.hpp"

namespace orvik::bind {

namespace {

// (True, value) when found, (False, None) when absent.
py::tuple found_or_absent(const std::optional<py::object>& value) {
  // An empty optional and an optional holding None stay apart: the first gives (False, None), the
  // second (True, None).
  if (value) return py::make_tuple(true, *value);
  return py::make_tuple(false, py::none());
}

// Each entry lists the Python parameter names in the lambda's order, and a Param pairs a name with
// the default its docstring shows; the last string is the function's docstring.
void register_functions(py::module_& m) {
  def_function(
      m, "unpack", {"value", "n"},
      [](py::object value, py::object n) {
        // n goes through to_int64 before the cast to a count, so it meets the same conversion the
        // to_int64 probe exposes; the items come back as a list, not a tuple.
        py::list out;
        for (py::object& item : unpack(value, static_cast<std::size_t>(to_int64(n)))) out.append(item);
        return out;
      },
      "unpack(value, n): the n items of `a, b, ... = value`, as a list.");
  def_function(
      m, "unpack_pair", {"value"},
      [](py::object value) {
        // The structured binding splits the helper's pair, and make_tuple hands both halves back
        // so a test can set them beside Python's `a, b = value`.
        auto [a, b] = unpack_pair(value);
        return py::make_tuple(a, b);
      },
      "unpack_pair(value): `a, b = value`, as a tuple.");
  def_function(
      m, "py_round", {"value", Param("ndigits", py::none())},
      [](py::object value, py::object ndigits) {
        // A None ndigits picks the one-argument overload, so round(x) and round(x, None) take the
        // same path; any other ndigits is converted by to_int64 and narrowed to int.
        return ndigits.is_none() ? py_round(value) : py_round(value, static_cast<int>(to_int64(ndigits)));
      },
      "py_round(value, ndigits=None): round(value) or round(value, ndigits).");
  def_function(
      m, "to_int64", {"value"}, [](py::object value) { return py::int_(to_int64(value)); },
      "to_int64(value): the value as a signed 64-bit integer.");
  def_function(
      m, "to_real", {"value"}, [](py::object value) { return py::float_(to_real(value)); },
      "to_real(value): the value as a C double.");
  def_function(
      m, "raise_key_error", {"key"}, [](py::object key) -> py::object { raise_key_error(key); },
      "raise_key_error(key): raises KeyError(key) as a mapping look-up does.");
  def_function(
      m, "dict_get", {"mapping", "key"},
      [](py::object mapping, py::object key) { return found_or_absent(dict_get(mapping, key)); },
      "dict_get(mapping, key): (True, value) when the dict holds the key, else (False, None).");
  def_function(
      m, "item_or_absent", {"mapping", "key"},
      [](py::object mapping, py::object key) {
        // item() is wrapped in a lambda so absent_on can run it and, as the docstring says, take a
        // KeyError for absence.
        return found_or_absent(absent_on(PyExc_KeyError, [&] { return item(mapping, key); }));
      },
      "item_or_absent(mapping, key): mapping[key] with a KeyError taken for absent, as (found, value).");
  def_function(
      m, "attr_or_absent", {"obj", "name"},
      [](py::object obj, py::object name) { return found_or_absent(attr_or_absent(obj, name)); },
      "attr_or_absent(obj, name): getattr with an AttributeError taken for absent, as (found, value).");
  def_function(
      m, "truth_if_any", {"value"},
      [](py::object value) -> py::tuple {
        // This case is built by hand because found_or_absent takes an optional object, not an
        // optional bool; the bool enters the tuple as a Python bool.
        const std::optional<bool> truth = truth_if_any(value);
        if (truth) return py::make_tuple(true, *truth);
        return py::make_tuple(false, py::none());
      },
      "truth_if_any(value): (True, bool(value)), or (False, None) when bool(value) raises ValueError or "
      "TypeError.");
  def_function(
      m, "bound_name", {"module", "name"},
      [](py::object module, py::str name) {
        // name is copied once into a std::string so the same C string stays valid through both
        // loaded and bound_name; module is borrowed as a module_ without a type check.
        const std::string text(name);
        return bound_name(loaded(py::reinterpret_borrow<py::module_>(module), text.c_str()), text.c_str());
      },
      "bound_name(module, name): the module's attribute `name` taken as a guarded import's, or NameError.");
  def_function(
      m, "interned", {"text"}, [](py::str text) { return interned(std::string(text).c_str()); },
      "interned(text): the interned str of the text.");
  def_function(
      m, "isinstance_of", {"value", "module", "name"},
      [](py::object value, py::str module, py::str name) {
        // Each temporary std::string lives until the end of the full expression, so both c_str
        // pointers hold for the whole isinstance_of call.
        return isinstance_of(value, std::string(module).c_str(), std::string(name).c_str());
      },
      "isinstance_of(value, module, name): isinstance(value, module.name), the class imported lazily.");
  def_function(
      m, "call", {"fn", "*args"},
      [](py::object fn, py::tuple args) -> py::object {
        // Arguments after fn arrive in the *args tuple, and more than two are refused before any
        // call is made.
        const std::size_t n = py::len(args);
        if (n > 2) raise(PyExc_TypeError, "call takes at most two arguments after fn");
        // a and b default to a null py::object and are passed only when present, so each count
        // picks the matching call overload: call(f, 1) gives n = 1 and reaches call(fn, a).
        const py::object a = n > 0 ? py::object(args[0]) : py::object();
        const py::object b = n > 1 ? py::object(args[1]) : py::object();
        if (n == 0) return call(fn);
        if (n == 1) return call(fn, a);
        return call(fn, a, b);
      },
      "call(fn, *args): fn(*args) by vectorcall, for at most two arguments.");
  def_function(
      m, "call_with_keyword", {"fn", "positional", "name", "value"},
      [](py::object fn, py::object positional, py::str name, py::object value) {
        // Vectorcall layout puts the positional value first and keyword values after it in kwnames
        // order, so nargs is 1 and the one-name tuple pairs value with name.
        PyObject* const args[] = {positional.ptr(), value.ptr()};
        return call(fn, args, 1, py::make_tuple(name));
      },
      "call_with_keyword(fn, positional, name, value): fn(positional, **{name: value}) by vectorcall.");
  def_function(
      m, "call_method", {"obj", "name", "*args"},
      [](py::object obj, py::str name, py::tuple args) -> py::object {
        // The count is checked before args[0] is read, so a call with two extras is refused
        // without touching the tuple's items.
        if (py::len(args) == 0) return call_method(obj, name);
        if (py::len(args) > 1) raise(PyExc_TypeError, "call_method takes at most one argument after name");
        const py::object a = args[0];
        return call_method(obj, name, a);
      },
      "call_method(obj, name, *args): obj.name(*args) by vectorcall, for at most one argument.");
  def_function(
      m, "require_int", {"value"}, [](py::object value) { require_int(value, "value"); },
      "require_int(value): TypeError unless the value is exactly an int, ValueError for one beyond 64 bits.");
  def_function(
      m, "require_text_column_names", {"names"}, [](py::object names) { require_text_column_names(names); },
      "require_text_column_names(names): TypeError naming the first name that is not a str.");
  def_function(
      m, "require_column_list", {"value"}, [](py::object value) { require_column_list(value, "columns"); },
      "require_column_list(value): TypeError unless the value can be a list of column names (no text, frame, "
      "set or mapping; no None or list among them).");
  def_function(
      m, "require_real_number", {"value"}, [](py::object value) { require_real_number(value, "threshold"); },
      "require_real_number(value): TypeError unless the value is a real number.");
  def_function(
      m, "to_real_argument", {"value"},
      [](py::object value) { return py::float_(to_real_argument(value, "threshold")); },
      "to_real_argument(value): the value as a float, or TypeError naming the argument unless it is a "
      "number.");
  def_function(
      m, "to_real_setting", {"value"},
      [](py::object value) { return py::float_(to_real_setting(value, "threshold")); },
      "to_real_setting(value): the value as a float, or TypeError naming the argument unless it is a "
      "number, or ValueError naming it for NaN.");
  def_function(
      m, "require_truth_value", {"value", Param("with_texts", py::bool_(false))},
      [](py::object value, py::object with_texts) {
        // Without with_texts the helper gets no list of texts; with it, {"false", "true"} is added
        // so those two strings pass as truth values.
        if (!truthy(with_texts)) return require_truth_value(value, "switch");
        require_truth_value(value, "switch", {"false", "true"});
      },
      "require_truth_value(value, with_texts=False): TypeError naming the argument unless the value has a "
      "plain truth value; with_texts lets the texts \"false\" and \"true\" pass.");
  def_function(
      m, "require_columns",
      {"frame", "names", Param("table", py::str("training table")),
       Param("purpose", py::str("a feature column")), Param("spark", py::bool_(false))},
      [](py::object frame, py::object names, py::str table, py::str purpose, py::object spark) {
        // spark chooses the NameMatch mode; table and purpose are copied into std::string for the
        // options the column check names in its message.
        require_columns(
            frame, names,
            {std::string(table), std::string(purpose), truthy(spark) ? NameMatch::spark : NameMatch::exact});
      },
      "require_columns(frame, names, table='training table', purpose='a feature column', spark=False): the "
      "column check of the names in the frame; spark matches names as Spark resolves them.");
  def_function(
      m, "require_pandas_frame", {"value"},
      [](py::object value) { require_pandas_frame(value, "training_data"); },
      "require_pandas_frame(value): TypeError unless the value is a pandas DataFrame.");
  def_function(
      m, "require_spark_frame", {"value"},
      [](py::object value) { require_spark_frame(value, "training_data"); },
      "require_spark_frame(value): TypeError unless the value is a Spark DataFrame.");
  def_function(
      m, "require_column_name", {"value"},
      [](py::object value) { require_column_name(value, "label_column"); },
      "require_column_name(value): TypeError when the value is a frame or a column rather than a name.");
  def_function(
      m, "require_distinct_names", {"names"},
      [](py::object names) { require_distinct_names(names, "feature_columns"); },
      "require_distinct_names(names): ValueError naming the first name listed more than once.");
  def_function(
      m, "require_callable", {"value"}, [](py::object value) { require_callable(value, "callback"); },
      "require_callable(value): TypeError unless the value can be called.");
  def_function(
      m, "require_pandas_column", {"value"}, [](py::object value) { require_pandas_column(value, "column"); },
      "require_pandas_column(value): TypeError unless the value is a pandas Series.");
  def_function(
      m, "require_exact_dict", {"value"},
      [](py::object value) { require_exact(value, &PyDict_Type, "dict"); },
      "require_exact_dict(value): TypeError unless the value is exactly a dict.");
  def_function(
      m, "raise_instance", {"error_type", "args"},
      [](py::object type, py::tuple args) -> py::object { raise_instance(type, args); },
      "raise_instance(error_type, args): raise error_type(*args).");
  def_function(
      m, "raise_not_implemented", {Param("message", py::none())},
      [](py::object message) -> py::object {
        // A None message calls the bare overload; any other value is turned into text with str()
        // before the call.
        if (message.is_none()) raise_not_implemented();
        raise_not_implemented(std::string(py::str(message)).c_str());
      },
      "raise_not_implemented(message=None): NotImplementedError, bare or with the message.");
  def_function(
      m, "raise_error", {"error_type", "message"},
      [](py::object type, py::object message) -> py::object {
        // A str goes through as a Python object; anything else is first made text by str() and
        // then a std::string, so both raise overloads can be reached from Python.
        if (PyUnicode_Check(message.ptr())) raise(type, py::str(message));
        raise(type, std::string(py::str(message)));
      },
      "raise_error(error_type, message): raise error_type(message); a str message goes as Python text, "
      "anything else as its C++ text.");
  def_function(
      m, "raise_while_handling", {"fn", "error_type", "message"},
      [](py::object fn, py::object type, py::str message) -> py::object {
        // Only pybind11's error_already_set is caught, that is a Python error raised by fn; it is
        // passed on so the new error can keep it as its context, and other C++ exceptions pass
        // through untouched.
        try {
          return fn();
        } catch (const py::error_already_set& caught) {
          raise_while_handling(type, std::string(message).c_str(), caught);
        }
      },
      "raise_while_handling(fn, error_type, message): fn(), with an error it raises replaced by "
      "error_type(message), the caught error kept as the context.");
  def_function(
      m, "raise_from", {"error_type", "message", "cause"},
      [](py::object type, py::object message, py::object cause) -> py::object {
        // Same split as raise_error: a str message stays a Python object, anything else becomes C
        // text whose temporary std::string lives through the call.
        if (PyUnicode_Check(message.ptr())) raise_from(type, message, cause);
        raise_from(type, std::string(py::str(message)).c_str(), cause);
      },
      "raise_from(error_type, message, cause): raise error_type(message) from cause; a str message goes "
      "as Python text, anything else as its C++ text.");
  def_function(
      m, "one_column", {"frame", "label", "table", "purpose"},
      [](py::object frame, py::object label, py::str table, py::str purpose) {
        // table and purpose fill the two texts the column check uses to describe where the label
        // was looked for and what it was meant to be.
        return one_column(frame, label, {std::string(table), std::string(purpose)});
      },
      "one_column(frame, label, table, purpose): frame[label] after the column check of the label.");
  def_function(
      m, "classmethod_arity_error", {},
      [] {
        // A fresh types.ModuleType keeps the throwaway class off the probe module. The lambda
        // takes three objects while only x is listed, the mismatch the docstring describes, so the
        // class never gets its classmethod.
        py::module_ scratch =
            py::reinterpret_borrow<py::module_>(py::module_::import("types").attr("ModuleType")("scratch"));
        ClassBuilder builder(scratch, "Scratch", "A class that never gets its classmethod.");
        builder.def_classmethod(
            "op", {"x"}, [](py::object a, py::object b, py::object c) { return a; }, "op");
      },
      "classmethod_arity_error(): defines a classmethod whose C++ callable takes a parameter too many.");
  def_function(
      m, "undocumented_constructor_error", {},
      [] {
        py::module_ scratch =
            py::reinterpret_borrow<py::module_>(py::module_::import("types").attr("ModuleType")("scratch"));
        // The same scratch module is used; __init__ is defined with no docstring argument, the
        // case this probe shows.
        ClassBuilder builder(scratch, "Scratch", "A class that never gets its constructor.");
        builder.def("__init__", {"x"}, [](py::object self, py::object x) {});
      },
      "undocumented_constructor_error(): defines a constructor without a docstring.");
  def_function(
      m, "require_integer", {"value"},
      [](py::object value) { return py::int_(require_integer(value, "batch_size")); },
      "require_integer(value): the value as a 64-bit integer, or TypeError naming the argument and its "
      "type (a truth value or an array among them), or ValueError naming it beyond 64 bits.");
  def_function(
      m, "require_count", {"value"},
      [](py::object value) { return py::int_(require_count(value, "bins_count")); },
      "require_count(value): the value as a count, a whole number from 1, or ValueError naming the argument "
      "for a number that is none (0, 2.5, inf), or TypeError naming it and its type for another kind.");
  def_function(
      m, "refuse_near_spellings", {"mapping", "read"},
      [](py::object mapping, py::object read) {
        // Every key is copied into held before any c_str pointer is taken: a push_back can
        // reallocate held and move short strings, leaving earlier pointers dangling. Both vectors
        // outlive the call below.
        std::vector<std::string> held;
        for (py::handle key : read) held.push_back(py::str(key));
        std::vector<const char*> keys;
        for (const std::string& key : held) keys.push_back(key.c_str());
        refuse_near_spellings(mapping, keys, "The value spread rule 'r' (value_spread_rule)", "content key");
      },
      "refuse_near_spellings(mapping, read): ValueError when a key of `read` is absent and a key not read is "
      "spelt near it, as a rule's content key.");
}

// ClassLevel holds three classmethod forms: with_cls's callable takes the class first,
// without_cls's and nothing's do not. By its docstring, with_cls(1) gives (cls, 1, 2) through the
// default y.
void register_probe_class(py::module_& m) {
  ClassBuilder builder(m, "ClassLevel",
                       "A class with a classmethod that takes the class and one that does not.");
  builder
      .def_classmethod(
          "with_cls", {"x", Param("y", py::int_(2))},
          [](py::object cls, py::object x, py::object y) { return py::make_tuple(cls, x, y); },
          "with_cls(x, y=2): (cls, x, y).")
      .def_classmethod(
          "without_cls", {"x", Param("y", py::int_(2))},
          [](py::object x, py::object y) { return py::make_tuple(x, y); }, "without_cls(x, y=2): (x, y).")
      .def_classmethod(
          "nothing", {}, [] { return py::str("nothing"); },
          "nothing(): 'nothing', no class and no parameter.");
}

}  // namespace

void register_boundary_probe(py::module_& m) {
  // The functions go first, then the probe class, then require_value_list, all on the one module
  // m.
  register_functions(m);
  register_probe_class(m);
  def_function(
      m, "require_value_list", {"value"},
      [](py::object value) { require_value_list(value, "favourable_class", "labels"); },
      "require_value_list(value): TypeError unless the value can be a list of labels.");
}

}  // namespace orvik::bind
