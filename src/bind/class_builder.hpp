// Builds real Python heap types, and the functions of a module, from C++.
//
// Classes that callers pickle, subclass or extend with free attributes, or that derive from a Python
// class, are made with `type(name, bases, namespace)`. Their instance state lives in the instance
// __dict__, so pickling gives exactly what a plain class gives.
//
// Every method is a plain Python function with the parameters listed once in C++; its body hands them,
// in order, to the C++ callable. So `inspect.signature`, `help()` and keyword calls see the real
// parameters and defaults, argument-count errors are Python's own, and no pybind11 machinery shows
// through. (The functions are made from source the way dataclasses makes `__init__`.)
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bind/arguments.hpp"

namespace orvik::bind {

namespace py = pybind11;

// One parameter of a Python-visible signature: Param("x") is required, Param("x", value) has a default
// (shared between calls, as a default in a `def` is). "*args" and "**kwargs" collect the rest; the
// C++ callable then receives a py::tuple and a py::dict in their places. `arg` declares the kind of value
// the parameter takes (bind/arguments.hpp); the function checks it before the C++ callable runs.
struct Param {
  std::string name;
  py::object default_value;
  bool has_default = false;
  Arg arg;

  Param(const char* n) : name(n) {}  // NOLINT(google-explicit-constructor)
  Param(const char* n, Arg a) : name(n), arg(std::move(a)) {}
  Param(const char* n, py::object d) : name(n), default_value(std::move(d)), has_default(true) {}
  Param(const char* n, py::object d, Arg a)
      : name(n), default_value(std::move(d)), has_default(true), arg(std::move(a)) {}
};
using Params = std::vector<Param>;

namespace detail {

// Number of parameters of a callable (function, function pointer, lambda or other functor).
template <typename F, typename = void>
struct arity : arity<decltype(&F::operator())> {};
template <typename R, typename... A>
struct arity<R (*)(A...)> : std::integral_constant<std::size_t, sizeof...(A)> {};
template <typename R, typename C, typename... A>
struct arity<R (C::*)(A...)> : std::integral_constant<std::size_t, sizeof...(A)> {};
template <typename R, typename C, typename... A>
struct arity<R (C::*)(A...) const> : std::integral_constant<std::size_t, sizeof...(A)> {};

template <typename F>
inline constexpr std::size_t arity_v = arity<std::decay_t<F>>::value;

// Where a function lives and what it is called.
struct FunctionPlace {
  py::object module_name;  // the module's dotted name
  std::string name;        // __name__
  std::string qualname;    // __qualname__
};

// The Python function `name(first, params...)` (no `first` when it is null) that checks the declared
// kind of every parameter, in order, and then calls `impl` with every parameter, in order; with
// `pass_first` false the first parameter is part of the signature but not handed to `impl`. The
// declaration is the function's `__arguments__`: {name: Arg::describe()}, in order, `first` left out. Fails
// the import when `arity` (the C++ callable's parameter count) does not match, when a defaulted parameter
// precedes a required one, or when a public function or a constructor has no `doc`.
// With a `step`, the function runs it first (bind/arguments.hpp, FirstStep) and shows its words as
// `__first_step__`.
py::object signed_function(py::object impl, std::size_t arity, const FunctionPlace& place, const char* first,
                           const Params& params, const char* doc, bool pass_first = true,
                           const FirstStep* step = nullptr);

template <typename F>
py::object make_signed(F&& f, const FunctionPlace& place, const char* first, const Params& params,
                       const char* doc, bool pass_first = true, const FirstStep* step = nullptr) {
  py::cpp_function impl(std::forward<F>(f), py::name(place.qualname.c_str()));
  return signed_function(std::move(impl), arity_v<F>, place, first, params, doc, pass_first, step);
}

}  // namespace detail

class ClassBuilder {
 public:
  // Creates the class at once, so methods can name it. `bases` may hold any Python classes;
  // `namespace_` adds entries that must be present while the class is created (such as attributes
  // read by a base's __init_subclass__).
  ClassBuilder(py::module_ module, const char* name, const char* doc, py::tuple bases = py::tuple(),
               py::dict namespace_ = py::dict());

  // Instance method; the callable takes `py::object self` and then each parameter. A constructor is
  // the method "__init__".
  template <typename F>
  ClassBuilder& def(const char* name, const Params& params, F&& f, const char* doc = nullptr) {
    set_attr(name, detail::make_signed(std::forward<F>(f), place(name), "self", params, doc));
    return *this;
  }

  // The same, for a method whose stated first step is no argument's type: `step` runs before the
  // declared kinds (bind/arguments.hpp, FirstStep).
  template <typename F>
  ClassBuilder& def(const char* name, const FirstStep& step, const Params& params, F&& f,
                    const char* doc = nullptr) {
    set_attr(name, detail::make_signed(std::forward<F>(f), place(name), "self", params, doc, true, &step));
    return *this;
  }

  // Private method `__name`, stored under its mangled name `_<Class>__name` as a `def __name` in the
  // class body is.
  template <typename F>
  ClassBuilder& def_private(const char* name, const Params& params, F&& f, const char* doc = nullptr) {
    const std::string own = std::string("__") + name;
    set_attr(mangled(name).c_str(),
             detail::make_signed(std::forward<F>(f), place(own.c_str()), "self", params, doc));
    return *this;
  }

  // Abstract instance method: raises the bare NotImplementedError and carries Python's abstract
  // marker (not enforced: the class stays instantiable).
  ClassBuilder& def_abstract(const char* name, const Params& params, const char* doc = nullptr);

  // Marks a method defined before as abstract without changing what it does.
  ClassBuilder& mark_abstract(const char* name);

  // Class method. The callable takes `py::object cls` first, so siblings are reached through the class
  // and a subclass can override them; or, when it takes exactly the listed parameters, it is an
  // operation that does not need the class and is called without it.
  template <typename F>
  ClassBuilder& def_classmethod(const char* name, const Params& params, F&& f, const char* doc = nullptr) {
    const bool takes_cls = detail::arity_v<F> != params.size();
    py::object fn = detail::make_signed(std::forward<F>(f), place(name), "cls", params, doc, takes_cls);
    set_attr(name, py::reinterpret_steal<py::object>(PyClassMethod_New(fn.ptr())));
    return *this;
  }

  // The same, for a class method whose stated first step is no argument's type; the step gets the class.
  template <typename F>
  ClassBuilder& def_classmethod(const char* name, const FirstStep& step, const Params& params, F&& f,
                                const char* doc = nullptr) {
    const bool takes_cls = detail::arity_v<F> != params.size();
    py::object fn =
        detail::make_signed(std::forward<F>(f), place(name), "cls", params, doc, takes_cls, &step);
    set_attr(name, py::reinterpret_steal<py::object>(PyClassMethod_New(fn.ptr())));
    return *this;
  }

  template <typename F>
  ClassBuilder& def_static(const char* name, const Params& params, F&& f, const char* doc = nullptr) {
    py::object fn = detail::make_signed(std::forward<F>(f), place(name), nullptr, params, doc);
    set_attr(name, py::reinterpret_steal<py::object>(PyStaticMethod_New(fn.ptr())));
    return *this;
  }

  // Read-only property computed from the instance; the callable takes `py::object self`.
  template <typename F>
  ClassBuilder& def_property_readonly(const char* name, F&& getter, const char* doc = nullptr) {
    py::object fget = detail::make_signed(std::forward<F>(getter), place(name), "self", {}, doc);
    set_attr(name, property_of(fget, py::none(), doc));
    return *this;
  }

  // Property with a getter (`py::object self`) and a setter (`py::object self, py::object value`).
  // `value` declares the kind of value the setter takes, checked as an argument's is and named by the
  // property's name: "Argument 'is_service_id' has incorrect type (expected a text ...".
  template <typename G, typename S>
  ClassBuilder& def_property(const char* name, G&& getter, S&& setter, Arg value, const char* doc = nullptr) {
    py::object fget = detail::make_signed(std::forward<G>(getter), place(name), "self", {}, doc);
    py::object fset = detail::make_signed(std::forward<S>(setter), place(name), "self",
                                          {Param(name, std::move(value))}, doc);
    set_attr(name, property_of(fget, fset, doc));
    return *this;
  }

  ClassBuilder& attr(const char* name, py::object value) {
    set_attr(name, std::move(value));
    return *this;
  }

  py::object cls() const { return cls_; }

  // `__name` as Python mangles it in this class's body: `_<Class>__name`, for the private methods and
  // instance slots that the class's own code reaches.
  std::string mangled(const char* name) const;

 private:
  detail::FunctionPlace place(const char* name) const;
  void set_attr(const char* name, py::object value);
  static py::object property_of(const py::object& fget, const py::object& fset, const char* doc);

  py::module_ module_;
  py::object cls_;
  std::string qualname_;
};

// A module-level function `name` of `module` with a real signature, not yet placed in the module (for
// a caller that wraps it first); the callable takes each parameter in order.
template <typename F>
py::object make_function(const py::module_& module, const char* name, const Params& params, F&& f,
                         const char* doc) {
  detail::FunctionPlace place{module.attr("__name__"), name, name};
  return detail::make_signed(std::forward<F>(f), place, nullptr, params, doc);
}

// make_function, placed in the module under `name`.
template <typename F>
void def_function(py::module_ module, const char* name, const Params& params, F&& f, const char* doc) {
  module.attr(name) = make_function(module, name, params, std::forward<F>(f), doc);
}

// The same, for a function whose stated first step is no argument's type (bind/arguments.hpp, FirstStep).
template <typename F>
void def_function(py::module_ module, const char* name, const FirstStep& step, const Params& params, F&& f,
                  const char* doc) {
  detail::FunctionPlace place{module.attr("__name__"), name, name};
  module.attr(name) = detail::make_signed(std::forward<F>(f), place, nullptr, params, doc, true, &step);
}

// An enum.Enum subclass with text values, placed in `module` under `name`.
py::object make_enum(py::module_ module, const char* name,
                     const std::vector<std::pair<const char*, const char*>>& members,
                     const char* doc = nullptr);

// An exception class deriving from `base`, placed in `module` under `name`.
py::object make_exception(py::module_ module, const char* name, py::handle base, const char* doc = nullptr);

// An exception class deriving from both TypeError and KeyError, placed in `module` under `name`: for a
// name that a look-up finds, holding a value of a type the operation cannot read, where the operation
// raised KeyError for it before (callers that catch KeyError still catch it). Its str() is the message as
// plain text, where KeyError's own would show it quoted as a key.
py::object make_type_key_error(py::module_ module, const char* name, const char* doc);

}  // namespace orvik::bind
