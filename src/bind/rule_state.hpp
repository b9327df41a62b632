// State that every rule of both packages shares: the attributes a new rule starts with, and the
// serialised form it writes.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"

namespace orvik::bind {

namespace py = pybind11;

// A new rule: its name and kind members, a random UUID text as id, empty columns and content, unlearnt.
inline void init_rule(py::handle rule, py::object name, py::object kind) {
  rule.attr("name") = std::move(name);
  rule.attr("id") = uuid4_text();
  rule.attr("kind") = std::move(kind);
  rule.attr("columns") = py::list();
  rule.attr("content") = py::dict();
  rule.attr("constraint_learned") = false;
}

// A batch two-column rule names its source and target columns, lists both (source first) as its
// columns and takes the id that follows from its name and columns.
inline void assign_two_columns(py::handle rule, py::object source_name, py::object target_name) {
  rule.attr("source_column") = source_name;
  rule.attr("target_column") = target_name;
  py::list columns;
  columns.append(std::move(source_name));
  columns.append(std::move(target_name));
  rule.attr("columns") = columns;
  rule.attr("generate_id")();
}

// One rule kind of either package, as its package's table lists it.
struct RuleKind {
  const char* name_member;  // the ConstraintName member
  const char* name_value;   // its value: what serialised rules (and the miner's records) store, and the
                            // name of the rule's module
  const char* class_name;   // the rule class
  const char* kind_member;  // the ConstraintKind member
};

// The base class and the ConstraintName and ConstraintKind members of one rule class, resolved when its
// module loads from the base's module and the package's constants module.
struct RuleClass {
  py::object base, name, kind;
};

inline RuleClass load_rule_class(const char* base_module, const char* constants_module,
                                 const RuleKind& kind) {
  py::module_ constants = py::module_::import(constants_module);
  return {py::module_::import(base_module).attr("FeatureRule"),
          constants.attr("ConstraintName").attr(kind.name_member),
          constants.attr("ConstraintKind").attr(kind.kind_member)};
}

// The base constructor of a new rule of `rule_class`, with its name and kind.
inline void start_rule(py::handle rule, const RuleClass& rule_class) {
  rule_class.base.attr("__init__")(rule, rule_class.name, rule_class.kind);
}

// Stored documents travel as JSON text, and handing the text itself to a reader is an easy slip; a text
// has no `get`, and the AttributeError that follows does not say what to change. Refused before the
// reader touches anything, with that same AttributeError (a reader that takes exactly a dict gives
// TypeError, as for any other value). `reader` names the operation, `document` what it reads.
inline void refuse_json_text(py::handle json_obj, const std::string& reader, const char* document,
                             PyObject* error = PyExc_AttributeError) {
  PyObject* v = json_obj.ptr();
  if (!PyUnicode_Check(v) && !PyBytes_Check(v) && !PyByteArray_Check(v)) return;
  raise(error, reader + " takes the parsed " + document + " (a mapping), not its JSON text (got " +
                   Py_TYPE(v)->tp_name + "): pass json.loads(text)");
}

// The JSON text refusal of a rule's from_json.
inline void refuse_rule_json_text(py::handle rule, py::handle json_obj,
                                  PyObject* error = PyExc_AttributeError) {
  refuse_json_text(json_obj, std::string(Py_TYPE(rule.ptr())->tp_name) + ".from_json", "serialised rule",
                   error);
}

// Restores id, kind (a member of `kind_enum`), columns and content from a serialised rule, which then
// counts as learnt. Missing entries become None: stored documents without optional content still load.
// A document that is no mapping (AttributeError), an envelope key spelt near one it reads (ValueError),
// or columns or content of the wrong kind (TypeError), is refused first (check_rule_envelope), with the
// rule unchanged.
inline void restore_rule(py::handle rule, py::handle json_obj, py::handle kind_enum) {
  refuse_rule_json_text(rule, json_obj);
  const std::string name_value = rule_label_name(rule);
  check_rule_envelope(json_obj, name_value.c_str());
  py::object get = json_obj.attr("get");
  rule.attr("id") = get("id");
  rule.attr("kind") = kind_enum(get("kind"));
  rule.attr("columns") = get("columns");
  rule.attr("content") = get("content");
  rule.attr("constraint_learned") = true;
}

// {"name", "id", "kind", "columns", "content"}: the values of the rule's name and kind members, its id,
// `columns` and its own content mapping (not copies).
inline py::dict rule_envelope(py::handle rule, py::object columns) {
  py::dict out;
  out["name"] = rule.attr("name").attr("value");
  out["id"] = rule.attr("id");
  out["kind"] = rule.attr("kind").attr("value");
  out["columns"] = std::move(columns);
  out["content"] = rule.attr("content");
  return out;
}

inline py::dict rule_envelope(py::handle rule) { return rule_envelope(rule, rule.attr("columns")); }

}  // namespace orvik::bind
