#include "bind/class_builder.hpp"

namespace orvik::bind {

namespace {

// The descriptor type behind methods that carry a signature: a callable object with a __dict__ (so
// `__signature__`, `__name__` and `__qualname__` can be set) that binds like a function. Made once per
// extension module and never freed, so no Python object outlives the interpreter in a C++ static.
py::object signed_function_type() {
  static py::object* type = [] {
    py::dict ns;
    ns["__module__"] = "builtins";
    ns["__doc__"] = "A native function with a Python signature.";
    py::object t = py::module_::import("builtins").attr("type")("native_function", py::make_tuple(), ns);
    t.attr("__call__") = py::cpp_function(
        [](py::object self, py::args args, py::kwargs kwargs) {
          return self.attr("__dict__")["_call"](*args, **kwargs);
        },
        py::name("__call__"), py::is_method(t));
    t.attr("__get__") = py::cpp_function(
        [](py::object self, py::object obj, py::object) -> py::object {
          if (obj.is_none()) return self;
          return py::module_::import("types").attr("MethodType")(self, obj);
        },
        py::name("__get__"), py::is_method(t), py::arg("obj"), py::arg("objtype") = py::none());
    t.attr("__repr__") = py::cpp_function(
        [](py::object self) {
          return py::str("<function {}>").format(self.attr("__qualname__"));
        },
        py::name("__repr__"), py::is_method(t));
    return new py::object(t);
  }();
  return *type;
}

}  // namespace

py::object make_signature(const std::vector<Param>& params) {
  py::module_ inspect = py::module_::import("inspect");
  py::object parameter = inspect.attr("Parameter");
  py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
  py::list items;
  for (const Param& p : params) {
    if (p.has_default) {
      items.append(parameter(p.name, kind, py::arg("default") = p.default_value));
    } else {
      items.append(parameter(p.name, kind));
    }
  }
  return inspect.attr("Signature")(items);
}

ClassBuilder::ClassBuilder(py::module_ module, const char* name, py::tuple bases, const char* doc,
                           py::dict namespace_)
    : module_(std::move(module)), qualname_(name) {
  namespace_["__module__"] = module_.attr("__name__");
  namespace_["__qualname__"] = qualname_;
  if (doc != nullptr) namespace_["__doc__"] = doc;
  cls_ = py::module_::import("builtins").attr("type")(name, bases, namespace_);
  module_.attr(name) = cls_;
}

void ClassBuilder::set_attr(const char* name, py::object value) { py::setattr(cls_, name, value); }

py::object ClassBuilder::signed_method(py::object fn, const char* name, const std::vector<Param>& params) {
  py::object wrapper = signed_function_type()();
  py::dict d = wrapper.attr("__dict__");
  d["_call"] = fn;
  d["__name__"] = name;
  d["__qualname__"] = qualname_ + "." + name;
  d["__module__"] = module_.attr("__name__");
  d["__doc__"] = fn.attr("__doc__");
  if (!params.empty()) d["__signature__"] = make_signature(params);
  return wrapper;
}

py::object make_enum(py::module_ module, const char* name,
                     const std::vector<std::pair<const char*, const char*>>& members, const char* doc) {
  py::list items;
  for (const auto& [member, value] : members) items.append(py::make_tuple(member, value));
  py::object enum_cls = py::module_::import("enum").attr("Enum")(
      name, items, py::arg("module") = module.attr("__name__"), py::arg("qualname") = name);
  if (doc != nullptr) enum_cls.attr("__doc__") = doc;
  module.attr(name) = enum_cls;
  return enum_cls;
}

py::object make_exception(py::module_ module, const char* name, py::handle base, const char* doc) {
  ClassBuilder builder(module, name, py::make_tuple(base), doc);
  return builder.cls();
}

}  // namespace orvik::bind
