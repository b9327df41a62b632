/*
 * Builds and reads Arg declarations. The static factories make a declaration of one Kind with its
 * extra data (a form, a reason, a class path, attributes, a fix sentence). The const modifiers
 * return a copy with one flag set, so they chain, as in Arg::integer().or_none(). check() returns
 * early for None or a false value when the flags allow it, then dispatches on the kind to the
 * require_ function that raises for a wrong value. describe() writes a declaration as words from
 * kWords, parse() reads those words back without rebuilding a mapping's form, and stage() places a
 * declaration in the checker's order.
 */
#include "bind/arguments.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/document_form.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind {

namespace {

// Each kind's words, as describe() writes them and parse() reads them.
constexpr std::array<std::pair<Arg::Kind, std::string_view>, 20> kWords{{
    {Arg::Kind::any, "any"},
    {Arg::Kind::pandas_frame, "pandas frame"},
    {Arg::Kind::spark_frame, "Spark frame"},
    {Arg::Kind::pandas_column, "pandas column"},
    {Arg::Kind::column_list, "column names"},
    {Arg::Kind::column_name, "column name"},
    {Arg::Kind::integer, "integer"},
    {Arg::Kind::count, "count"},
    {Arg::Kind::real_number, "real number"},
    {Arg::Kind::truth, "truth value"},
    {Arg::Kind::text, "text"},
    {Arg::Kind::callable, "callable"},
    {Arg::Kind::path, "path"},
    {Arg::Kind::mapping, "mapping"},
    {Arg::Kind::instance, "instance of"},
    {Arg::Kind::attributes, "object with the attributes"},
    {Arg::Kind::exact_int, "int"},
    {Arg::Kind::exact_list, "list"},
    {Arg::Kind::exact_dict, "dict"},
    {Arg::Kind::exact_str, "str"},
}};

constexpr std::string_view kOrNone = " or None";
constexpr std::string_view kOrFalse = " or a false value";
// Ends in a space so the names follow it directly; parse() drops that space before the kWords
// lookup, whose entry has none.
constexpr std::string_view kAttributes = "object with the attributes ";
constexpr std::string_view kTextAttribute = " as a text";

void require_truth(py::handle value, const char* arg_name) {
  // True, False, NumPy's and numbers, and None: every switch is read by its truth, where None is false.
  if (value.is_none()) return;
  require_truth_value(value, arg_name);
}

// PyUnicode_Check also accepts subclasses of str, so only exact_str insists on str itself;
// anything else raises TypeError naming the given type.
void require_text(py::handle value, const char* arg_name) {
  if (PyUnicode_Check(value.ptr())) return;
  raise(PyExc_TypeError, argument_label(arg_name) + " has incorrect type (expected a text, got " +
                             given_type_name(value) + ")");
}

void require_mapping(py::handle value, const char* arg_name, const document::Form* form,
                     const std::string& what, const char* fix, bool nullable) {
  // The plain dict test runs first, so a dict never reaches the isinstance lookup of
  // collections.abc.Mapping. `nullable` only changes the wording, since check() has already
  // returned for None when it is set.
  if (!PyDict_Check(value.ptr()) && !isinstance_of(value, "collections.abc", "Mapping")) {
    // A formed mapping says what it holds, so the caller sees what to pass; its form says which error
    // its readers have always raised for a value that is no mapping.
    raise(form == nullptr ? PyExc_TypeError : document::error_of(form->wrong_type, PyExc_TypeError),
          argument_label(arg_name) + " has incorrect type (expected a mapping" +
              (nullable ? " or None" : "") + ", got " + given_type_name(value) + ")" +
              (form == nullptr ? std::string() : ": " + std::string(form->expects) + "."));
  }
  if (form == nullptr) return;
  // The label reaches validate as a lambda rather than a finished string, and the argument's name
  // in it is cut to 200 characters.
  document::validate(
      value, *form,
      [&] { return what + " given as argument '" + std::string(arg_name).substr(0, 200) + "'"; }, fix);
}

// None gets its own TypeError first, so the caller is told to pass the column's name rather than
// shown a type mismatch.
void require_column_name_given(py::handle value, const char* arg_name) {
  if (value.is_none())
    raise(PyExc_TypeError,
          argument_label(arg_name) + " takes a column name, not None: pass the column's name.");
  require_column_name(value, arg_name);
  // A list, an array or a set would pick several columns, or none: one label only.
  require_one_column_name(value, arg_name);
}

}  // namespace

// Keeps only the address of `form`, so the form must outlive every copy of the returned Arg;
// `what` becomes reason_, which describe() shows in parentheses.
Arg Arg::mapping(const document::Form& form, const char* what, const char* fix) {
  Arg arg(Kind::mapping);
  arg.form_ = &form;
  arg.reason_ = what;
  arg.fix_ = fix;
  return arg;
}

Arg Arg::callable(const char* fix) {
  Arg arg(Kind::callable);
  arg.fix_ = fix;
  return arg;
}

Arg Arg::instance(const char* dotted_class, const char* fix) {
  Arg arg(Kind::instance);
  arg.reason_ = dotted_class;
  arg.fix_ = fix;
  return arg;
}

Arg Arg::attributes(std::initializer_list<const char*> names, const char* fix) {
  Arg arg(Kind::attributes);
  for (const char* name : names) arg.attributes_.emplace_back(name);
  arg.fix_ = fix;
  return arg;
}

// Raises RuntimeError unless this is an attributes declaration that already reads `name`. Each
// call adds one name to texts_ but replaces text_fix_, so the last call's fix ends the refusal of
// every text attribute.
Arg Arg::text_attribute(const char* name, const char* fix) const {
  if (kind_ != Kind::attributes ||
      std::find(attributes_.begin(), attributes_.end(), name) == attributes_.end())
    raise(PyExc_RuntimeError,
          "Only an attribute read is held to a text, not '" + std::string(name) + "' of " + describe());
  Arg arg = *this;
  arg.texts_.emplace_back(name);
  arg.text_fix_ = fix;
  return arg;
}

// The factory takes any reason, even an empty one; only parse() refuses an 'any' without a reason.
Arg Arg::any(const char* reason) {
  Arg arg(Kind::any);
  arg.reason_ = reason;
  return arg;
}

// Like or_false() and read_by_first_step(), returns a modified copy and leaves this declaration as
// it was.
Arg Arg::or_none() const {
  Arg arg = *this;
  arg.nullable_ = true;
  return arg;
}

// Raises RuntimeError for every kind but real_number, so converted_ is only ever set on real
// numbers.
Arg Arg::converted() const {
  if (kind_ != Kind::real_number)
    raise(PyExc_RuntimeError, "Only a real number is converted before the exact types, not " + describe());
  Arg arg = *this;
  arg.converted_ = true;
  return arg;
}

// first_ outranks everything: Arg::real_number().converted().read_by_first_step() is at
// before_first_step, while its stage_among_read_first() is conversion.
Arg::Stage Arg::stage() const {
  if (first_) return Stage::before_first_step;
  return stage_among_read_first();
}

Arg::Stage Arg::stage_among_read_first() const {
  if (converted_) return Stage::conversion;
  switch (kind_) {
    case Kind::exact_int:
    case Kind::exact_list:
    case Kind::exact_dict:
    case Kind::exact_str:
      return Stage::exact_type;
    default:
      return Stage::kind;
  }
}

Arg Arg::or_false() const {
  Arg arg = *this;
  arg.falsy_ = true;
  return arg;
}

Arg Arg::read_by_first_step() const {
  Arg arg = *this;
  arg.first_ = true;
  return arg;
}

// None is let through for or_none(), a known false value for or_false(), and only then does the
// kind's check run. Example: Arg::text().or_false() passes '' and 0 here, while 'x' goes on to
// require_text.
void Arg::check(py::handle value, const char* arg_name) const {
  if (nullable_ && value.is_none()) return;
  if (falsy_) {
    // A value with no truth value (a frame, pd.NA) is no false value: the kind's own check refuses it.
    const std::optional<bool> truth = truth_if_any(value);
    if (truth && !*truth) return;
  }
  switch (kind_) {
    case Kind::undeclared:
    case Kind::any:
      return;
    case Kind::pandas_frame:
      return require_pandas_frame(value, arg_name);
    case Kind::spark_frame:
      return require_spark_frame(value, arg_name);
    case Kind::pandas_column:
      return require_pandas_column(value, arg_name);
    case Kind::column_list:
      return require_column_list(value, arg_name);
    case Kind::column_name:
      return require_column_name_given(value, arg_name);
    // The converted value is discarded; only whether the check raises matters here.
    case Kind::integer:
      (void)require_integer(value, arg_name);
      return;
    case Kind::count:
      (void)require_count(value, arg_name);
      return;
    case Kind::real_number:
      (void)to_real_setting(value, arg_name);
      return;
    case Kind::truth:
      return require_truth(value, arg_name);
    case Kind::text:
      return require_text(value, arg_name);
    case Kind::path:
      return require_path(value, arg_name);
    case Kind::callable:
      return require_callable(value, arg_name, fix_);
    case Kind::mapping:
      // nullable_ is passed on only for the message wording; None has already returned at the top.
      return require_mapping(value, arg_name, form_, reason_, fix_, nullable_);
    case Kind::instance: {
      // A path without a module names a built-in class.
      const std::size_t dot = reason_.rfind('.');
      // Split at the last dot: 'service.core.constraints.column.DataColumn' gives module
      // 'service.core.constraints.column' and name 'DataColumn'; 'int' gives 'builtins' and 'int'.
      // `name` points into reason_.
      const std::string module = dot == std::string::npos ? "builtins" : reason_.substr(0, dot);
      const char* name = reason_.c_str() + (dot == std::string::npos ? 0 : dot + 1);
      return require_instance(value, cached_attr(module.c_str(), name), arg_name, nullable_, fix_);
    }
    case Kind::attributes:
      return require_attributes(value, arg_name, attributes_, nullable_, fix_, texts_, text_fix_);
    case Kind::exact_int:
      return require_int(value, arg_name);
    case Kind::exact_list:
      return require_list(value, arg_name);
    case Kind::exact_dict:
      return require_dict(value, arg_name);
    case Kind::exact_str:
      return require_str(value, arg_name);
  }
}

// Pieces are written in a fixed order: the kind's words, the class path, the attributes, ' or
// None', ' or a false value', then the reason. Example: Arg::mapping(form, "builder
// settings").or_none() gives 'mapping or None (builder settings)'.
std::string Arg::describe() const {
  if (kind_ == Kind::undeclared) return "undeclared";
  std::string text;
  for (const auto& [kind, words] : kWords)
    if (kind == kind_) text = words;
  if (kind_ == Kind::instance) text += " " + reason_;
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    text += (i == 0 ? " " : ", ") + attributes_[i];
    if (std::find(texts_.begin(), texts_.end(), attributes_[i]) != texts_.end()) text += kTextAttribute;
  }
  if (nullable_) text += kOrNone;
  if (falsy_) text += kOrFalse;
  if (kind_ == Kind::any) text += ": " + reason_;
  if (kind_ == Kind::mapping && !reason_.empty()) text += " (" + reason_ + ")";
  return text;
}

// Peels the text from the outside in: the reason or parenthesis, the two suffixes, an instance
// path or attribute list, then looks the remaining words up in kWords. Example: 'count or None'
// leaves 'count' with nullable set.
Arg Arg::parse(const std::string& text) {
  std::string_view rest(text);
  std::string reason;
  if (rest.starts_with("any:")) {
    reason = std::string(rest.substr(4));
    // An all-space reason makes find_first_not_of return npos, which erases everything and leads
    // to the missing-reason error below.
    reason.erase(0, reason.find_first_not_of(' '));
    rest = "any";
  } else if (rest.starts_with("mapping") && rest.ends_with(")") &&
             rest.find(" (") != std::string_view::npos) {
    // The parenthesised text is dropped, not kept as reason_, so the result is a form-less mapping
    // with an empty reason.
    rest = rest.substr(0, rest.find(" ("));
  }
  bool falsy = false, nullable = false;
  // ' or a false value' is stripped first because describe() writes it last: 'text or None or a
  // false value' sets both flags and leaves 'text'.
  if (rest.ends_with(kOrFalse)) {
    falsy = true;
    rest.remove_suffix(kOrFalse.size());
  }
  if (rest.ends_with(kOrNone)) {
    nullable = true;
    rest.remove_suffix(kOrNone.size());
  }
  // "instance of <module>.<Class>": the words, then the class's dotted path.
  if (rest.starts_with("instance of ") && rest.find('.') != std::string_view::npos && !rest.ends_with(".")) {
    reason = std::string(rest.substr(std::string_view("instance of ").size()));
    rest = "instance of";
  }
  // "object with the attributes <name>, <name>": the words, then the attributes read, in order, each an
  // identifier, " as a text" after one held to a text. A list that is not so is refused whole: read up to
  // its first fault, it would check fewer attributes than the entry reads.
  std::vector<std::string> attributes, texts;
  if (rest.starts_with(kAttributes)) {
    std::string_view names = rest.substr(kAttributes.size());
    // Example: 'name as a text, value_counts' gives attributes [name, value_counts] and texts
    // [name]; a trailing ', ' or an empty list yields an empty name, which isidentifier refuses.
    for (bool more = true; more;) {
      const std::size_t comma = names.find(", ");
      std::string_view name = names.substr(0, comma);
      more = comma != std::string_view::npos;
      names = more ? names.substr(comma + 2) : std::string_view();
      const bool text_held = name.ends_with(kTextAttribute);
      if (text_held) name.remove_suffix(kTextAttribute.size());
      const py::str shown(name.data(), name.size());
      if (!truthy(shown.attr("isidentifier")()))
        raise(
            PyExc_ValueError,
            "An object read by its attributes names them: write 'object with the attributes <name>, <name>', "
            "not " +
                short_repr(py::str(text)) + ": " + short_repr(shown) + " is no attribute name.");
      attributes.emplace_back(name);
      if (text_held) texts.emplace_back(name);
    }
    // Leaves the words without their trailing space, matching the kWords entry.
    rest = kAttributes.substr(0, kAttributes.size() - 1);
  }
  for (const auto& [kind, words] : kWords) {
    if (words != rest) continue;
    if (kind == Kind::any && reason.empty())
      raise(PyExc_ValueError,
            "An argument taken as it is says why: write 'any: <reason>', not " + short_repr(py::str(text)));
    if (kind == Kind::instance && reason.empty())
      raise(PyExc_ValueError, "An argument of a class names it: write 'instance of <module>.<Class>', not " +
                                  short_repr(py::str(text)));
    if (kind == Kind::attributes && attributes.empty())
      raise(PyExc_ValueError,
            "An object read by its attributes names them: write 'object with the attributes <name>, <name>', "
            "not " +
                short_repr(py::str(text)));
    Arg arg(kind);
    arg.attributes_ = std::move(attributes);
    arg.texts_ = std::move(texts);
    arg.nullable_ = nullable;
    arg.falsy_ = falsy;
    arg.reason_ = reason;
    return arg;
  }
  // Reached when no entry matched, such as an unknown word or the two suffixes in the wrong order.
  raise(PyExc_ValueError, "No kind of argument is called " + short_repr(py::str(text)) + ".");
}

}  // namespace orvik::bind
