// What a batch check made from a rule's content, remembered for as long as the rule lives.
//
// A rule set checks many payloads with the same rules, so the checks keep the limits they made from a
// rule's content. An entry belongs to the rule object: a weak reference to the rule drops it when the
// rule goes, so a caller that loads and discards rule sets keeps nothing of the discarded rules. The
// rule's own attributes are left as they are (its __dict__ is what pickling and to_json read).
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <unordered_map>
#include <utility>

#include "bind/boundary.hpp"

namespace orvik::bind::batch {

namespace py = pybind11;

// Entries of one check, by rule. Lives in a module's state; used with the GIL held.
template <typename Entry>
class RuleMemo {
 public:
  // The entry remembered for `rule`, or nullptr. The pointer is valid until Python code runs.
  const Entry* find(py::handle rule) const {
    auto found = entries_.find(rule.ptr());
    return found == entries_.end() ? nullptr : &found->second.entry;
  }

  // Remembers `entry` for `rule`, in place of an earlier one. A rule that takes no weak reference
  // keeps nothing (Python's TypeError for it is dropped): its limits are made at every check.
  void remember(py::handle rule, Entry entry) {
    PyObject* key = rule.ptr();
    py::cpp_function forget([this, key](py::object) { drop(key); });
    std::optional<py::object> watch =
        owned_or_absent(PyWeakref_NewRef(rule.ptr(), forget.ptr()), PyExc_TypeError);
    if (!watch) return;
    Held held{std::move(*watch), std::move(entry)};
    Held replaced;  // released after the map is consistent again: releasing runs Python code
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      entries_.emplace(key, std::move(held));
    } else {
      replaced = std::move(found->second);
      found->second = std::move(held);
    }
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Held {
    py::object watch;  // the weak reference whose callback drops the entry
    Entry entry;
  };

  void drop(PyObject* key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    Held gone = std::move(found->second);
    entries_.erase(found);
  }

  std::unordered_map<PyObject*, Held> entries_;
};

}  // namespace orvik::bind::batch
