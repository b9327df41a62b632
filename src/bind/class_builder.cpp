#include "bind/class_builder.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind {

namespace detail {

namespace {

[[noreturn]] void fail(const FunctionPlace& place, const std::string& why) {
  // A fault of the module's own definitions: its import fails and names the function.
  raise(PyExc_RuntimeError,
        py::str(place.module_name).cast<std::string>() + "." + place.qualname + ": " + why);
}

bool is_public(const std::string& name) { return !name.empty() && name[0] != '_'; }

}  // namespace

py::object signed_function(py::object impl, std::size_t arity, const FunctionPlace& place, const char* first,
                           const Params& params, const char* doc, bool pass_first, const FirstStep* step) {
  const std::size_t handed = params.size() + (first != nullptr && pass_first ? 1 : 0);
  if (arity != handed) {
    fail(place, "the C++ callable takes " + std::to_string(arity) + " parameters, the signature lists " +
                    std::to_string(handed));
  }
  if (doc == nullptr && is_public(place.name)) fail(place, "a public function needs a docstring");
  // A constructor is public whatever its name: without a docstring, help() shows object's "Initialize
  // self.  See help(type(self)) for accurate signature." in place of what its parameters mean.
  if (doc == nullptr && place.name == "__init__")
    fail(place, "a constructor needs a docstring, or help() shows object's \"Initialize self\" text");

  // def NAME(first, a, b, *args, **kwargs):
  //     return _impl(first, a, b, args, kwargs)
  std::string names, passed;
  auto add = [&](const std::string& declared, const std::string& given) {
    if (!names.empty()) names += ", ";
    if (!passed.empty()) passed += ", ";
    names += declared;
    passed += given;
  };
  if (first != nullptr) {
    names = first;
    if (pass_first) passed = first;
  }
  py::list defaults;
  bool defaulted = false;
  // The parameters whose kind the checker looks at, handed to it in parameter order; each with its place
  // among them, since the checker runs them by stage.
  std::string checked_names;
  // Every parameter by its bare name, as the first step receives them.
  std::string given_names;
  struct Checked {
    std::size_t given;
    std::string name;
    Arg arg;
  };
  auto checked = std::make_shared<std::vector<Checked>>();
  // Those the first step reads, by their place among all parameters: checked just before it.
  auto read_first = std::make_shared<std::vector<Checked>>();
  py::dict declared;
  std::size_t position = 0;
  for (const Param& p : params) {
    const std::string_view n(p.name);
    const std::string bare(n.substr(n.find_first_not_of('*')));
    if (!py::str(bare).attr("isidentifier")().cast<bool>() || bare == "_impl" || bare == "_check" ||
        bare == "_first" || bare == "_end")
      fail(place, "bad name " + p.name);
    declared[py::str(bare)] = p.arg.describe();
    given_names += (given_names.empty() ? "" : ", ") + bare;
    if (p.arg.stage() == Arg::Stage::before_first_step) {
      if (step == nullptr)
        fail(place, p.name + " is read by a first step that the function does not declare");
      read_first->push_back({position, bare, p.arg});
    } else if (p.arg.checks()) {
      checked_names += (checked_names.empty() ? "" : ", ") + bare;
      checked->push_back({checked->size(), bare, p.arg});
    }
    ++position;
    if (n.starts_with("*")) {
      if (p.has_default) fail(place, p.name + " takes no default");
      add(p.name, bare);
      continue;
    }
    if (p.has_default) {
      defaults.append(p.default_value);
      defaulted = true;
    } else if (defaulted) {
      fail(place, "required parameter " + p.name + " follows a defaulted one");
    }
    add(p.name, p.name);
  }
  // The first step, given the object (None for a function of none) and every argument, answers None to
  // let the call go on, or a 1-tuple holding what the call returns (None included).
  const std::string self_name = first != nullptr ? first : "None";
  const std::string first_line = step == nullptr ? ""
                                                 : "        _end = _first(" + self_name +
                                                       (given_names.empty() ? "" : ", ") + given_names +
                                                       ")\n        if _end is not None:\n"
                                                       "            return _end[0]\n";
  const std::string check_line = checked->empty() ? "" : "        _check(" + checked_names + ")\n";
  const std::string source = "def _make(_impl, _check, _first):\n    def " + place.name + "(" + names +
                             "):\n" + first_line + check_line + "        return _impl(" + passed +
                             ")\n    return " + place.name + "\n";
  // The checker: each declared argument before the body, stage by stage, in parameter order within one.
  std::stable_sort(checked->begin(), checked->end(),
                   [](const Checked& a, const Checked& b) { return a.arg.stage() < b.arg.stage(); });
  std::stable_sort(read_first->begin(), read_first->end(), [](const Checked& a, const Checked& b) {
    return a.arg.stage_among_read_first() < b.arg.stage_among_read_first();
  });
  py::object check = py::none();
  if (!checked->empty()) {
    check = py::cpp_function(
        [checked](const py::args& given) {
          for (const Checked& c : *checked) c.arg.check(given[c.given], c.name.c_str());
        },
        py::name("_check"));
  }

  py::object first_step = py::none();
  if (step != nullptr) {
    if (step->run == nullptr || step->says == nullptr)
      fail(place, "a first step needs its function and its words");
    auto run = step->run;
    first_step = py::cpp_function(
        [run, read_first](py::handle self, const py::args& given) -> py::object {
          for (const Checked& c : *read_first) c.arg.check(given[c.given], c.name.c_str());
          std::optional<py::object> end = run(self, given);
          return end ? py::object(py::make_tuple(*end)) : py::object(py::none());
        },
        py::name("_first"));
  }

  py::dict scope;
  scope["__name__"] = place.module_name;
  py::object code = cached_attr("builtins", "compile")(source, "<" + place.qualname + ">", "exec");
  cached_attr("builtins", "exec")(code, scope);
  py::object fn = scope["_make"](impl, check, first_step);
  fn.attr("__qualname__") = place.qualname;
  fn.attr("__doc__") = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  if (py::len(defaults) > 0) fn.attr("__defaults__") = py::tuple(defaults);
  fn.attr("__arguments__") = declared;
  if (step != nullptr) fn.attr("__first_step__") = py::str(step->says);
  return fn;
}

}  // namespace detail

ClassBuilder::ClassBuilder(py::module_ module, const char* name, const char* doc, py::tuple bases,
                           py::dict namespace_)
    : module_(std::move(module)), qualname_(name) {
  namespace_["__module__"] = module_.attr("__name__");
  namespace_["__qualname__"] = qualname_;
  if (doc != nullptr) namespace_["__doc__"] = doc;
  cls_ = builtin_type(PyType_Type)(name, bases, namespace_);
  module_.attr(name) = cls_;
}

detail::FunctionPlace ClassBuilder::place(const char* name) const {
  return {module_.attr("__name__"), name, qualname_ + "." + name};
}

std::string ClassBuilder::mangled(const char* name) const {
  // As the compiler mangles a private name: the class name without its leading underscores.
  const std::string_view cls(qualname_);
  return "_" + std::string(cls.substr(cls.find_first_not_of('_'))) + "__" + name;
}

void ClassBuilder::set_attr(const char* name, py::object value) { py::setattr(cls_, name, value); }

py::object ClassBuilder::property_of(const py::object& fget, const py::object& fset, const char* doc) {
  py::object text = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  return builtin_type(PyProperty_Type)(fget, fset, py::none(), text);
}

ClassBuilder& ClassBuilder::def_abstract(const char* name, const Params& params, const char* doc) {
  // One callable serves every parameter list: the arguments are never looked at.
  py::cpp_function raise([](py::args) -> py::object { raise_not_implemented(); }, py::name(name));
  py::object fn = detail::signed_function(raise, params.size() + 1, place(name), "self", params, doc);
  // signed_function passes the arguments one by one, which py::args accepts whatever their number.
  set_attr(name, fn);
  return mark_abstract(name);
}

ClassBuilder& ClassBuilder::mark_abstract(const char* name) {
  py::getattr(cls_, name).attr("__isabstractmethod__") = true;
  return *this;
}

py::object make_enum(py::module_ module, const char* name,
                     const std::vector<std::pair<const char*, const char*>>& members, const char* doc) {
  py::list items;
  for (const auto& [member, value] : members) items.append(py::make_tuple(member, value));
  py::object enum_cls = cached_attr("enum", "Enum")(name, items, py::arg("module") = module.attr("__name__"),
                                                    py::arg("qualname") = name);
  if (doc != nullptr) enum_cls.attr("__doc__") = doc;
  module.attr(name) = enum_cls;
  return enum_cls;
}

py::object make_exception(py::module_ module, const char* name, py::handle base, const char* doc) {
  ClassBuilder builder(module, name, doc, py::make_tuple(base));
  return builder.cls();
}

py::object make_type_key_error(py::module_ module, const char* name, const char* doc) {
  py::dict namespace_;
  // KeyError defines its own __str__ (the repr of a single argument), which comes before BaseException's
  // in the order of bases; the message is text to read, not a key.
  namespace_["__str__"] = py::handle(PyExc_BaseException).attr("__str__");
  ClassBuilder builder(module, name, doc,
                       py::make_tuple(py::handle(PyExc_TypeError), py::handle(PyExc_KeyError)), namespace_);
  return builder.cls();
}

}  // namespace orvik::bind
