// State that every rule of both packages shares: the attributes a new rule starts with, and the
// serialised form it writes.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/pyutil.hpp"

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
