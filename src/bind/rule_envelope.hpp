// The serialised form that every rule of both packages writes.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik::bind {

namespace py = pybind11;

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
