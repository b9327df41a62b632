/*
 * Builds the Python class of each batch rule kind, derived from the kind's FeatureRule base, and
 * gives it a constructor and serialised form. rule_class_builder copies the kind's resolved
 * members into this file's module state, and the bound callbacks look them up there again at each
 * call. One-column kinds keep the base's envelope and restore. Two-column kinds also start with
 * source_column and target_column as None and read both back from the content after the base's
 * restore.
 */
#include "bind/batch/rule_class.hpp"

#include <cstddef>
#include <iterator>
#include <string>

#include "bind/module_state.hpp"
#include "bind/rule_state.hpp"

namespace orvik::bind::batch {

namespace {

// One RuleClass per kind, indexed by RuleKindIndex.
struct State {
  RuleClass rules[std::size(kRuleKinds)];
};

State& state() { return module_state<State>(); }

constexpr const char* kToJson =
    "The serialised rule: name, id, kind, columns and content (the rule's own objects).";
constexpr const char* kJsonObj = "json_obj: a mapping as to_json writes it, read back from JSON or not.";

// content.get gives None for an absent key. When content may be missing and is None, both names
// become None without touching content.
void restore_names(py::handle rule, bool content_may_be_missing) {
  py::object content = rule.attr("content");
  const bool has = !(content_may_be_missing && content.is_none());
  rule.attr("source_column") = has ? content.attr("get")("source_column") : py::none();
  rule.attr("target_column") = has ? content.attr("get")("target_column") : py::none();
}

}  // namespace

ClassBuilder rule_class_builder(py::module_& m, RuleKindIndex kind, const char* doc) {
  // Copies the members before the class is made, because the callbacks below read this slot rather
  // than the returned reference.
  RuleClass& rule = state().rules[kind];
  rule = rule_members_of(kind);
  ClassBuilder builder(m, kRuleKinds[kind].class_name, doc, py::make_tuple(rule.base));
  // Looks up the base at call time through the captured kind, so the closure holds no Python
  // object of its own.
  auto base_from_json = [kind](py::object self, py::object json_obj) {
    state().rules[kind].base.attr("from_json")(self, json_obj);
  };

  if (kind == kValueBand || kind == kLabelShare) {
    builder
        .def(
            "__init__", {}, [kind](py::object self) { start_rule(self, state().rules[kind]); },
            "A new, unlearnt rule with a random id; learn_constraints or from_json fills it.")
        .def(
            "to_json", {}, [](py::object self) { return rule_envelope(self); }, kToJson)
        .def("from_json", {"json_obj"}, base_from_json,
             (std::string("Restores the rule from its serialised form; it then counts as learnt.\n") +
              kJsonObj)
                 .c_str());
    return builder;
  }

  // Both names exist as None from construction, so they can be read before learning or restoring.
  builder.def(
      "__init__", {},
      [kind](py::object self) {
        start_rule(self, state().rules[kind]);
        self.attr("source_column") = py::none();
        self.attr("target_column") = py::none();
      },
      "A new, unlearnt rule with a random id and no columns; learn_constraints or from_json fills it.");
  if (kind == kGroupedBand) {
    // "columns" is a new list built from the rule's own source and target names.
    builder.def(
        "to_json", {},
        [](py::object self) {
          py::list columns;
          columns.append(self.attr("source_column"));
          columns.append(self.attr("target_column"));
          return rule_envelope(self, columns);
        },
        "The serialised rule; \"columns\" is [source_column, target_column].");
  }
  // Only the rare-pair kind accepts a document whose content is None.
  const bool content_may_be_missing = kind == kPairCooccurrence;
  builder.def(
      "from_json", {"json_obj"},
      [base_from_json, content_may_be_missing](py::object self, py::object json_obj) {
        // The base restore runs first, so content is set before restore_names reads it.
        base_from_json(self, json_obj);
        restore_names(self, content_may_be_missing);
      },
      (std::string("Restores the rule and its source and target column names; it then counts as learnt.\n") +
       kJsonObj)
          .c_str());
  return builder;
}

}  // namespace orvik::bind::batch
