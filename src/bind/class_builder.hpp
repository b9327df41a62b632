// Builds real Python heap types from C++.
//
// Classes that callers pickle, subclass or extend with free attributes, or that derive from a Python
// class, are made with `type(name, bases, namespace)` and carry pybind11 functions as methods. Their
// instance state lives in the instance __dict__, so pickling gives exactly what a plain class gives.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvik::bind {

namespace py = pybind11;

// One parameter of a Python-visible signature; a parameter without a default has `has_default` false.
struct Param {
  std::string name;
  py::object default_value;
  bool has_default = false;

  Param(const char* n) : name(n) {}  // NOLINT(google-explicit-constructor)
  Param(const char* n, py::object d) : name(n), default_value(std::move(d)), has_default(true) {}
};

// inspect.Signature of positional-or-keyword parameters.
py::object make_signature(const std::vector<Param>& params);

namespace detail {
template <typename... Extra>
inline constexpr bool has_arg_annotations = (std::is_base_of_v<py::arg, Extra> || ...);

// A function whose first parameter (self or cls) is not bound by pybind11's method machinery needs its
// own annotation once the other parameters are named.
template <typename F, typename... Extra>
py::cpp_function make_function(F&& f, const char* first, const Extra&... extra) {
  if constexpr (has_arg_annotations<Extra...>) {
    return py::cpp_function(std::forward<F>(f), py::arg(first), extra...);
  } else {
    return py::cpp_function(std::forward<F>(f), extra...);
  }
}
}  // namespace detail

class ClassBuilder {
 public:
  // Creates the class at once, so methods can name it as their scope. `bases` may hold any Python
  // classes; `namespace_` adds entries that must be present while the class is created.
  ClassBuilder(py::module_ module, const char* name, py::tuple bases = py::tuple(), const char* doc = nullptr,
               py::dict namespace_ = py::dict());

  // Instance method; the callable takes `py::object self` first. pybind11 reserves the function names
  // __init__ and __setstate__ for its own constructors, so those become signed methods.
  template <typename F, typename... Extra>
  ClassBuilder& def(const char* name, F&& f, const Extra&... extra) {
    if (reserved_name(name)) return def_with_signature(name, {}, std::forward<F>(f), extra...);
    py::cpp_function fn(std::forward<F>(f), py::name(name), py::is_method(cls_), extra...);
    set_attr(name, fn);
    return *this;
  }

  // Instance method whose function object carries `__signature__` (for libraries that introspect
  // it, such as scikit-learn's get_params). An empty `params` sets no signature.
  template <typename F, typename... Extra>
  ClassBuilder& def_with_signature(const char* name, const std::vector<Param>& params, F&& f,
                                   const Extra&... extra) {
    const char* impl_name = reserved_name(name) ? "_native_init" : name;
    py::cpp_function fn =
        detail::make_function(std::forward<F>(f), "self", py::name(impl_name), py::scope(cls_), extra...);
    set_attr(name, signed_method(fn, name, params));
    return *this;
  }

  // Class method; the callable takes `py::object cls` first.
  template <typename F, typename... Extra>
  ClassBuilder& def_classmethod(const char* name, F&& f, const Extra&... extra) {
    py::cpp_function fn =
        detail::make_function(std::forward<F>(f), "cls", py::name(name), py::scope(cls_), extra...);
    set_attr(name, py::reinterpret_steal<py::object>(PyClassMethod_New(fn.ptr())));
    return *this;
  }

  template <typename F, typename... Extra>
  ClassBuilder& def_static(const char* name, F&& f, const Extra&... extra) {
    py::cpp_function fn(std::forward<F>(f), py::name(name), py::scope(cls_), extra...);
    set_attr(name, py::staticmethod(fn));
    return *this;
  }

  // Read-only property computed from the instance.
  template <typename F>
  ClassBuilder& def_property_readonly(const char* name, F&& getter) {
    py::cpp_function fget(std::forward<F>(getter), py::name(name), py::is_method(cls_));
    set_attr(name, py::module_::import("builtins").attr("property")(fget));
    return *this;
  }

  ClassBuilder& attr(const char* name, py::object value) {
    set_attr(name, std::move(value));
    return *this;
  }

  py::object cls() const { return cls_; }

 private:
  static bool reserved_name(const char* name) {
    return std::string_view(name) == "__init__" || std::string_view(name) == "__setstate__";
  }
  void set_attr(const char* name, py::object value);
  py::object signed_method(py::object fn, const char* name, const std::vector<Param>& params);

  py::module_ module_;
  py::object cls_;
  std::string qualname_;
};

// An enum.Enum subclass with text values, placed in `module` under `name`.
py::object make_enum(py::module_ module, const char* name,
                     const std::vector<std::pair<const char*, const char*>>& members, const char* doc = nullptr);

// An exception class deriving from `base`, placed in `module` under `name`.
py::object make_exception(py::module_ module, const char* name, py::handle base, const char* doc = nullptr);

}  // namespace orvik::bind
