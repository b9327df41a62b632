// The toolkit's argument checks for the service's callers written in Python (the deployment's rule
// manager), so an argument refused there reads exactly as one refused by a native entry.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/service/category_cells.hpp"
#include "bind/service/modules.hpp"

namespace orvik::bind::service {

namespace {

// The wrapper a declaration puts around a function written in Python: a plain function (so it binds as a
// method), with the function's own name, docstring and signature (functools.wraps), that runs the
// checker on the arguments as the signature binds them, then the function.
constexpr const char* kWrapperSource =
    "def _make(fn, check):\n"
    "    @_wraps(fn)\n"
    "    def wrapper(*args, **kwargs):\n"
    "        check(args, kwargs)\n"
    "        return fn(*args, **kwargs)\n"
    "    return wrapper\n";

using Declared = std::vector<std::pair<std::string, Arg>>;

// `fn` with its declared arguments held before its body runs. Every parameter but the first of a
// method (self, cls) is in `__arguments__`; one the declaration leaves out reads "undeclared", which the
// enumeration test refuses, and a declared name that is no parameter fails at once.
py::object declared_function(const py::object& fn, const std::shared_ptr<Declared>& declared) {
  // The signature is read once, when the decorator is applied, and the checker reuses it on every
  // call.
  py::object signature = cached_attr("inspect", "signature")(fn);
  // Copied into a plain dict, keeping the signature's parameter order, so `__arguments__` lists
  // the parameters as the function declares them.
  py::dict parameters = cached_attr("builtins", "dict")(signature.attr("parameters"));
  // A misspelt declared name fails here, when the decorator is applied, rather than on the first
  // call.
  for (const auto& [name, arg] : *declared) {
    if (!parameters.contains(py::str(name)))
      raise(PyExc_TypeError, "declare_arguments: " + std::string(py::str(fn.attr("__qualname__"))) +
                                 " has no parameter '" + name + "'");
  }
  py::dict shown;
  for (auto [name, parameter] : parameters) {
    const std::string n = py::str(name);
    // self and cls are left out by name, whatever their position.
    if (n == "self" || n == "cls") continue;
    // With a name declared twice, the loop below leaves the last declaration's description.
    std::string text = "undeclared";
    for (const auto& [declared_name, arg] : *declared)
      if (declared_name == n) text = arg.describe();
    shown[name] = text;
  }
  // If no declared kind has work to do, the function is returned unwrapped.
  bool checks = false;
  for (const auto& entry : *declared) checks = checks || entry.second.checks();
  if (!checks) {
    // Nothing to hold: the function itself carries the declaration, and its calls pay for nothing.
    fn.attr("__arguments__") = shown;
    return fn;
  }
  // The checker holds `declared` through the shared_ptr, so the list outlives the decorator call
  // that built it.
  py::object check = py::cpp_function(
      [signature, declared](const py::tuple& args, const py::dict& kwargs) {
        // A call that does not fit the signature raises TypeError here, before the body runs, as
        // the plain function would.
        py::object bound = signature.attr("bind")(*args, **kwargs);
        // Defaults are filled in so a declared parameter left out of the call is still checked, on
        // its default; without this, the lookup below would raise KeyError.
        bound.attr("apply_defaults")();
        py::object arguments = bound.attr("arguments");
        // Checks run in declaration order, and the first one that fails raises, so later arguments
        // go unchecked.
        for (const auto& [name, arg] : *declared) arg.check(arguments[py::str(name)], name.c_str());
      },
      py::name("check"));
  // A fresh scope for each decorated function supplies the `_wraps` name that the source refers
  // to, and exec defines `_make` in that scope.
  py::dict scope;
  scope["_wraps"] = cached_attr("functools", "wraps");
  cached_attr("builtins", "exec")(kWrapperSource, scope);
  // The wrapper closes over `fn` and `check`, passing check the positional tuple and the keyword
  // dict before calling the function.
  py::object wrapper = scope["_make"](fn, check);
  wrapper.attr("__arguments__") = shown;
  return wrapper;
}

}  // namespace

void register_entry_checks(py::module_& m) {
  def_function(
      m, "declare_arguments", {Param("**kinds", Arg::any("the kinds, read by Arg.parse"))},
      [](const py::dict& kinds) -> py::object {
        // Shared by the checker of every function this decorator is applied to, so one declaration
        // can decorate several functions.
        auto declared = std::make_shared<Declared>();
        for (auto [name, kind] : kinds) {
          // A kind must be a str, a str subclass included; anything else is refused before any
          // kind is parsed.
          if (!PyUnicode_Check(kind.ptr()))
            raise(PyExc_TypeError, "declare_arguments: the kind of '" + std::string(py::str(name)) +
                                       "' is a text, not " + given_type_name(kind));
          // Arg::parse runs when the decorator is made, so a malformed kind fails before any
          // function is decorated; order follows the call's keyword order.
          declared->emplace_back(py::str(name), Arg::parse(py::str(kind)));
        }
        // The returned decorator hands each decorated function to declared_function.
        return py::cpp_function([declared](const py::object& fn) { return declared_function(fn, declared); },
                                py::name("declare"));
      },
      "A decorator declaring the kind of each argument of a function written in Python, as the native "
      "entries declare theirs: the arguments are checked, in the declared order, before the body runs, "
      "and the declaration is the function's `__arguments__`.\n"
      "kinds: for each parameter, the kind it takes as the declarations read it: \"pandas frame\", "
      "\"Spark frame\", \"pandas column\", \"column names\", \"column name\", \"integer\", \"count\", "
      "\"real number\", \"truth value\", \"text\", \"callable\", \"mapping\", \"int\", \"list\", \"dict\", "
      "\"str\", \"instance of <module>.<Class>\", \"object with the attributes <name>, <name>\" (an object "
      "read by those attributes, whatever its class: one without them, one whose attribute is a method, or a "
      "frame or column is refused; each name an identifier, followed by \" as a text\" where the attribute "
      "must hold a str), each with \" or None\" where None is taken too and "
      "\" or a false value\" where every false value is left to the function, or \"any: <why nothing is "
      "checked>\". A kind that reads as none of these (a malformed attribute list among them: an empty "
      "name, \"percentiles,x\") raises ValueError naming it, at once.");

  // Appended to each doc below, since all three checks take the same two parameters.
  constexpr const char* kParams =
      "value: the argument given.\n"
      "arg_name: the argument's name, as the caller's signature spells it.";
  // A check's Python name, the native checker it calls, and the first part of its doc.
  struct Check {
    const char* name;
    void (*check)(py::handle, const char*);
    const char* doc;
  };
  // One module function for each check, all with the signature (value, arg_name).
  for (
      const Check& c : {
          Check{"require_pandas_frame", &require_pandas_frame,
                "Raises TypeError unless `value` is a pandas DataFrame, naming the argument, the kind given "
                "and the fix.\n"},
          Check{
              "require_column_list", &require_column_list,
              "Raises TypeError unless `value` can be a list of column names: a single text would be read "
              "letter by letter, and a value that cannot be iterated names no column; a frame or a Series, a "
              "set (whose order follows the hash seed) or a mapping is refused, as is a None or a list among "
              "the names.\n"},
          Check{
              "require_real_number", &require_real_number,
              "Raises TypeError unless `value` is a real number; a number given as its text gets the number "
              "to pass.\n"},
      }) {
    def_function(
        m, c.name, {"value", "arg_name"},
        [check = c.check](py::object value, py::str arg_name) {
          // The temporary std::string lives until the check returns, so the char pointer stays
          // valid throughout the check.
          check(value, std::string(arg_name).c_str());
        },
        (std::string(c.doc) + kParams).c_str());
  }
  def_function(
      m, "require_columns", {"frame", "names", "table", "purpose"},
      [](py::object frame, py::object names, py::str table, py::str purpose) {
        // The table's description and the columns' purpose are passed together, in this order, for
        // the error messages.
        require_columns(frame, names, {std::string(table), std::string(purpose)});
      },
      "Raises, for the first of `names` that `frame` lacks or holds more than once, KeyError or ValueError "
      "naming the column, what it is for and (when missing) the columns the frame holds; TypeError for a "
      "name "
      "that is no single label.\n"
      "frame: the caller's pandas frame.\n"
      "names: the column names read from it.\n"
      "table: what the frame is, as the text names it (\"training frame\").\n"
      "purpose: what the columns are for (\"a feature column\").");
  // The same cell check the native rules run, so a Python caller's grouping column is refused with
  // the same message.
  def_function(
      m, "require_category_cells", {"values", "name", "table"},
      [](py::object values, py::object name, py::str table) { require_category_cells(values, name, table); },
      "Raises TypeError when a column that rows are grouped by holds a cell that cannot be a category (one "
      "that cannot be hashed: a list, a dict, a set), naming the table, the column, the first such cell and "
      "the fix.\n"
      "values: the column, a pandas series.\n"
      "name: the column's name.\n"
      "table: what the frame is, as the text names it (\"training frame\").");
}

}  // namespace orvik::bind::service
