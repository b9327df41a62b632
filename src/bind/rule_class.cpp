/*
 * Defines a rule class on its package's base class with a constructor, `to_json` and `from_json`,
 * each shaped by a RuleLayout. The constructor runs the base constructor and then gives each
 * layout field its start value. `to_json` builds the envelope, taking "columns" either from the
 * rule or from its first two fields. `from_json` refuses JSON text, holds the whole document to
 * the kind's form, runs the base reader and then copies each field out of the content. The bound
 * lambdas keep raw pointers to the rule and the layout, so both must outlive the module.
 */
#include "bind/rule_class.hpp"

#include <string>

#include "bind/arguments.hpp"
#include "bind/document_form.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind {

namespace {

// Module state with collections.OrderedDict, which define_rule_class fills before any constructor
// can run.
struct State {
  py::object ordered_dict;
};

State& state() { return module_state<State>(); }

// Each call builds a new mapping, so no two rules share one; kNone, and any value the switch does
// not list, fall through to None.
py::object start_value(RuleField::Start start) {
  switch (start) {
    case RuleField::Start::kEmptyDict:
      return py::dict();
    case RuleField::Start::kOrderedDict:
      return state().ordered_dict();
    case RuleField::Start::kNone:
      break;
  }
  return py::none();
}

void restore_fields(py::handle self, const RuleLayout& layout) {
  py::object content = self.attr("content");
  // A document without content (which its form lets load) restores no fields; the check names what
  // it lacks.
  if (content.is_none()) {
    for (const RuleField& field : layout.fields) self.attr(field.attribute) = py::none();
    return;
  }
  py::object get = content.attr("get");
  // The content's `get` supplies each field, so a key the content lacks sets that field to None.
  for (const RuleField& field : layout.fields) self.attr(field.attribute) = get(field.content_key);
}

// The kind's reader: the whole document held to the kind's form, then the base's reader (which does not
// walk it again) and the layout's fields.
void restore(py::handle self, py::handle json_obj, const RuleClass& rule, const RuleLayout& layout) {
  // The text refusal comes first, with the error class that the rest of the reader would give:
  // TypeError where require_dict follows, else AttributeError.
  refuse_rule_json_text(self, json_obj, layout.from_json_dict_only ? PyExc_TypeError : PyExc_AttributeError);
  if (layout.from_json_dict_only) require_dict(json_obj, "json_obj");
  // The form check runs before the base reader or any field assignment, so a refused document
  // leaves the rule as it was.
  check_rule_document(json_obj, layout.kind.name_value);
  {
    // HeldToForm spans only the base reader; its scope ends before restore_fields sets the
    // layout's fields.
    const document::HeldToForm held(json_obj);
    rule.base.attr("from_json")(self, json_obj);
  }
  restore_fields(self, layout);
}

// The serialised "columns" of a rule that writes its first two fields there: a field that is None (its
// content held no name) writes the rule's own column at that place, so what loaded writes back the same.
py::list columns_of_fields(py::handle self, const RuleLayout& layout) {
  py::object own = self.attr("columns");
  py::list out;
  // Only the first two fields are read, so a layout with columns_from_fields needs at least two.
  // For example, fields (None, "b") with own columns ["a", "x"] give ["a", "b"].
  for (std::size_t i = 0; i < 2; ++i) {
    py::object name = self.attr(layout.fields[i].attribute);
    // The own column is used only when `columns` is a real list long enough to hold position i;
    // otherwise the None is written as it stands.
    if (name.is_none() && PyList_Check(own.ptr()) && static_cast<std::size_t>(PyList_GET_SIZE(own.ptr())) > i)
      name = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(own.ptr(), static_cast<Py_ssize_t>(i)));
    out.append(name);
  }
  return out;
}

std::string to_json_doc(const RuleLayout& layout) {
  std::string columns = layout.columns_from_fields
                            ? std::string("a new list [") + layout.fields[0].attribute + ", " +
                                  layout.fields[1].attribute +
                                  "] (the rule's own column in the place of one that is None)"
                            : std::string("the rule's columns list");
  return "The serialised rule {name, id, kind, columns, content}, keys in that order.\n"
         "name and kind are the members' values; columns is " +
         columns + "; content is the rule's own mapping, not a copy.";
}

std::string from_json_doc(const RuleLayout& layout, const char* note) {
  std::string doc =
      "Restores the rule from a serialised rule (as to_json writes it); the rule then counts as learnt.\n";
  doc += layout.from_json_dict_only ? "json_obj: the serialised rule, exactly a dict; "
                                    : "json_obj: the serialised rule, any mapping (anything with get); ";
  doc += "its id, kind, columns and content are taken without copies, its name is not read.\n";
  for (const RuleField& field : layout.fields) {
    doc += std::string("Sets ") + field.attribute + " to the content's \"" + field.content_key +
           "\" (None when absent).\n";
  }
  if (layout.from_json_unused_columns) doc += "columns: not read.\n";
  doc += std::string(kRuleDocumentCheckDoc) + "\n";
  if (note != nullptr) doc += std::string(note) + "\n";
  // Every appended part ends with "\n", so this drops only the last line break.
  doc.pop_back();
  return doc;
}

}  // namespace

// A serialised rule is held to its kind's document form by the reader, which names the key and the fix.
constexpr const char* kReaderForm = "held to the rule's document form by the reader";

ClassBuilder define_rule_class(py::module_& m, const RuleClass& rule, const RuleLayout& layout,
                               const char* from_json_note) {
  // The class is reassigned on each call; a kOrderedDict field reads it when its constructor runs,
  // not when the class is defined.
  state().ordered_dict = py::module_::import("collections").attr("OrderedDict");
  const RuleClass* r = &rule;
  const RuleLayout* l = &layout;
  ClassBuilder builder(m, layout.kind.class_name, layout.doc, py::make_tuple(rule.base));
  builder.def(
      "__init__", {},
      [r, l](py::object self) {
        start_rule(self, *r);
        for (const RuleField& field : l->fields) self.attr(field.attribute) = start_value(field.start);
      },
      layout.init_doc);
  const std::string write_doc = layout.to_json_doc != nullptr ? layout.to_json_doc : to_json_doc(layout);
  builder.def(
      "to_json", {},
      [l](py::object self) {
        // Without columns_from_fields, the rule's own `columns` object goes into the envelope.
        if (!l->columns_from_fields) return rule_envelope(self);
        return rule_envelope(self, columns_of_fields(self, *l));
      },
      write_doc.c_str());
  const std::string restore_doc = layout.from_json_doc != nullptr ? std::string(layout.from_json_doc)
                                                                  : from_json_doc(layout, from_json_note);
  // Both signatures share restore; the second parameter defaults to an empty dict and its value is
  // dropped by the lambda.
  if (layout.from_json_unused_columns) {
    builder.def(
        "from_json",
        {Param("json_obj", Arg::any(kReaderForm)), Param("columns", py::dict(), Arg::any("not read"))},
        [r, l](py::object self, py::object json_obj, py::object) { restore(self, json_obj, *r, *l); },
        restore_doc.c_str());
  } else {
    builder.def(
        "from_json", {Param("json_obj", Arg::any(kReaderForm))},
        [r, l](py::object self, py::object json_obj) { restore(self, json_obj, *r, *l); },
        restore_doc.c_str());
  }
  return builder;
}

}  // namespace orvik::bind
