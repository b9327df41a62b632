// The declared arguments of a public entry and the one checker that holds them. Each parameter of a
// signed function (bind/class_builder.hpp) names the kind of value it takes and whether None is one of
// them; the checker runs the kind's check (bind/argument_kinds.hpp) on every argument before the entry's
// body, so an entry starts its work only with arguments of the kinds it declares. The order is the one
// callers have always seen (Arg::Stage): the numbers an entry converts, then the exact types, each in
// parameter order, and only then the checks of what else the entry takes (its frames, its columns):
//   Param("payload", Arg::pandas_frame()), Param("batch_size", py::int_(500), Arg::integer()),
//   Param("categorical_columns", py::none(), Arg::column_list().or_none())
// An entry whose own first step is no argument's type (a test of its settings or of its object's state, a
// check of the score function's truth) declares that step (FirstStep): the checker runs it before the
// kinds, so a caller given a wrong argument beside the fault that step finds sees the step's error, as
// the entry states it; a step may end the call there, with None or with a result of its own. The
// arguments the step reads are declared read_by_first_step(): their kinds are checked just before it, in
// the order of the stages among themselves.
// The declaration is readable from Python as the function's `__arguments__` ({name: kind text}), which
// the tests read to find every entry and try each argument with values of the wrong kind; a first step
// shows as `__first_step__` (what it does, in words).
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "bind/argument_kinds.hpp"  // IWYU pragma: export

namespace orvik::bind {

namespace py = pybind11;

namespace document {
struct Form;
}

class Arg {
 public:
  // When the checker runs a declaration. An entry converts its number settings first, then tests its
  // exact types, as it always has, so a caller given two wrong arguments sees the same one named as
  // before; the kinds checked beyond those (frames, column lists, mappings held to a form) come last.
  // The arguments the entry's first step reads come before everything: before_first_step.
  enum class Stage : unsigned char { before_first_step, conversion, exact_type, kind };

  enum class Kind : unsigned char {
    undeclared,     // nothing said yet: the enumeration test refuses it on a public entry
    any,            // taken as it is; `reason` says why nothing is checked
    pandas_frame,   // require_pandas_frame
    spark_frame,    // require_spark_frame
    pandas_column,  // require_pandas_column
    column_list,    // require_column_list: any iterable of names, never one text, a frame or a set
    column_name,  // require_column_name, require_one_column_name: one label, not a frame, a column or a list
    integer,      // require_integer: an int or any object with __index__ (NumPy's integers), 64 bits
    count,        // require_count: a whole number from 1 (an int, a NumPy integer or a whole real)
    real_number,  // to_real_setting: any number a real can be made of but NaN; never its text
    truth,        // require_truth_value: True, False, a number or None (never a text, a list, a frame ...)
    text,         // a str (NumPy's text scalar included)
    callable,     // require_callable
    path,         // require_path: a str, bytes or os.PathLike
    mapping,      // any mapping; held to `form` when one is given
    instance,     // require_instance: an object of the class named by its dotted path (`reason_`)
    attributes,   // require_attributes: any object holding the attributes read (`attributes_`) as values
    exact_int,    // exactly int, exactly list ...: require_type's fixed text
    exact_list,
    exact_dict,
    exact_str,
  };

  Arg() = default;
  static Arg pandas_frame() { return Arg(Kind::pandas_frame); }
  static Arg spark_frame() { return Arg(Kind::spark_frame); }
  static Arg pandas_column() { return Arg(Kind::pandas_column); }
  static Arg column_list() { return Arg(Kind::column_list); }
  static Arg column_name() { return Arg(Kind::column_name); }
  static Arg integer() { return Arg(Kind::integer); }
  static Arg count() { return Arg(Kind::count); }
  static Arg real_number() { return Arg(Kind::real_number); }
  static Arg truth() { return Arg(Kind::truth); }
  static Arg text() { return Arg(Kind::text); }
  static Arg callable() { return Arg(Kind::callable); }
  static Arg path() { return Arg(Kind::path); }
  // A callable; a refusal ends with `fix`, which says what to pass ("pass a function ..., not the model").
  static Arg callable(const char* fix);
  static Arg exact_int() { return Arg(Kind::exact_int); }
  static Arg exact_list() { return Arg(Kind::exact_list); }
  static Arg exact_dict() { return Arg(Kind::exact_dict); }
  static Arg exact_str() { return Arg(Kind::exact_str); }
  // Any mapping, or one held to the document form `form` by the document validator: `what` names what the
  // form describes ("fairness configuration"), and each refusal reads "The <what> given as argument '<name>'
  // holds ... at <path>; <what the form expects>. <fix>".
  static Arg mapping() { return Arg(Kind::mapping); }
  static Arg mapping(const document::Form& form, const char* what, const char* fix = "Correct the argument.");
  // An object of the class `dotted_class` ("service.core.constraints.column.DataColumn"), a subclass
  // included; the class is imported at the first check. A refusal ends with `fix`, when given.
  static Arg instance(const char* dotted_class, const char* fix = nullptr);
  // Any object that holds each of `names` as a value the entry reads (an outside object described by
  // what is read of it, whatever its class); a frame or a column, an object without one of them, or one
  // whose attribute is a method, is refused. A refusal ends with `fix`, when given.
  static Arg attributes(std::initializer_list<const char*> names, const char* fix = nullptr);
  // The same object, whose attribute `name` (one of those read) the entry stores as a text: one that is
  // no str is refused, ending with `fix` when given. describe() writes it "name as a text".
  Arg text_attribute(const char* name, const char* fix = nullptr) const;
  // Taken as it is: an object of the caller's own (a model, a callback's result), or one the entry hands
  // on unread. `reason` says which.
  static Arg any(const char* reason);

  // The same kind, with None taken as well (the entry's own meaning of None: "none", "infer" ...).
  Arg or_none() const;
  // A real_number that the entry converts as a number setting, with its exact types, before any other
  // check: Stage::conversion. Only a real_number is converted so.
  Arg converted() const;
  Stage stage() const;
  // The stage the kind has among the arguments a first step reads, which are checked in the same order
  // as the others: conversions first, then exact types, then the other kinds.
  Stage stage_among_read_first() const;
  // The same kind, with every false value (None, 0, an empty text) left to the entry, which refuses it
  // with its own error.
  Arg or_false() const;
  // The same kind, checked before the entry's first step (FirstStep), which reads the argument: its
  // kind is what the step needs to read it by (a mapping it looks a key up in).
  Arg read_by_first_step() const;

  // Raises the kind's error, naming `arg_name`, unless `value` is of the kind declared.
  void check(py::handle value, const char* arg_name) const;

  Kind kind() const { return kind_; }
  bool declared() const { return kind_ != Kind::undeclared; }
  // Whether check() looks at anything at all.
  bool checks() const { return kind_ != Kind::undeclared && kind_ != Kind::any; }

  // The declaration in words, as `__arguments__` shows it and as parse() reads it: "pandas frame",
  // "integer or None", "mapping (builder settings)", "any: the caller's model", "object with the
  // attributes name as a text, value_counts".
  std::string describe() const;
  // The declaration of describe()'s text, for entries written in Python; a text naming no kind raises
  // ValueError naming it. A form is not reached from Python: "mapping (...)" reads as any mapping.
  static Arg parse(const std::string& text);

 private:
  explicit Arg(Kind kind) : kind_(kind) {}
  Kind kind_ = Kind::undeclared;
  bool nullable_ = false;
  bool converted_ = false;
  bool falsy_ = false;  // or_false: a false value is the entry's to refuse
  bool first_ = false;  // read_by_first_step
  // any: why nothing is checked; mapping: what the form is; instance: the class's dotted path
  std::string reason_;
  std::vector<std::string> attributes_;  // attributes: the attributes read, in the order read
  std::vector<std::string> texts_;       // attributes: those of them that must hold a text
  const char* text_fix_ = nullptr;       // attributes: the sentence that ends a refusal of a text
  const char* fix_ = nullptr;  // mapping with a form, callable, instance, attributes: the sentence that ends
                               // a refusal
  const document::Form* form_ = nullptr;
};

// The first step of an entry whose stated first step is no argument's type. `run` gets the entry's object
// (None for a function of no object) and the arguments in parameter order, before any argument but those
// read_by_first_step() is checked. It raises the entry's own error for what it finds, returns nothing to
// let the call go on, or returns what the call answers, ending it there (None for an entry that does
// nothing in the state its object is in, an empty input handed back, an answer read from one argument).
struct FirstStep {
  std::optional<py::object> (*run)(py::handle self, const py::tuple& given) = nullptr;
  const char* says = nullptr;  // what it does, in words: the function's __first_step__
};

}  // namespace orvik::bind
