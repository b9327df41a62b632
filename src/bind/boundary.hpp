// Python's own rules at the native boundary: truth, comparison, look-ups, calls, unpacking, number
// conversions, rounding and the errors raised to callers. Every module reaches them through this header,
// so the native code answers and fails exactly as Python would. The checks of a caller's arguments are
// built on it (bind/arguments.hpp, bind/column_checks.hpp), as is the near-spelling test of stored
// documents (bind/document_spelling.hpp); this header includes none of them.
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

// bool(value), or absent when the value has no truth value to give: its __bool__ or __len__ raises
// ValueError or TypeError, as a pandas frame or series ("ambiguous") and pd.NA do. Other errors pass through.
std::optional<bool> truth_if_any(py::handle value);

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

// The name of the value's type as Python's own messages print it (%.200s of tp_name).
std::string given_type_name(py::handle value);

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
// still tell what went wrong. The message is Python text or C text, as for `raise`.
[[noreturn]] void raise_from(py::handle type, py::handle message, py::handle cause);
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

}  // namespace orvik::bind
