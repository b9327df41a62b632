// Base class of the batch rules: identity, common attributes, the serialised-rule envelope.
#include "bind/batch/constraint_utils.hpp"
#include "bind/batch/rule_modules.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"

namespace orvik::bind::batch {

namespace {

// Holds only ConstraintKind, resolved at registration, which from_json passes to restore_rule when
// it reads a stored rule back.
struct State {
  py::object constraint_kind;
};

State& state() { return bind::module_state<State>(); }

}  // namespace

// Imports the Python constraint_utils module and runs load_constraint_utils before the class
// exists. This means get_constraint_id, which generate_id calls, already has its Python objects
// when any rule can call it.
void register_feature_rule(py::module_& m) {
  py::module_ constants = py::module_::import("orvik_dralk_utils.drift.batch.util.constants");
  py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  state().constraint_kind = constants.attr("ConstraintKind");
  load_constraint_utils();

  bind::ClassBuilder(m, "FeatureRule",
                     "A batch rule: `name` and `kind` members, `id`, `columns`, `content` and "
                     "`constraint_learned`. Subclasses learn, check and serialise themselves.")
      .def(
          "__init__",
          {Param("name", py::none(), Arg::any("a ConstraintName member, kept as given")),
           Param("kind", py::none(), Arg::any("a ConstraintKind member, kept as given"))},
          [](py::object self, py::object name, py::object kind) { bind::init_rule(self, name, kind); },
          "A new, unlearnt rule with a random id, no columns and empty content.\n"
          "name: the rule's ConstraintName member.\n"
          "kind: its ConstraintKind member.")
      .def(
          "generate_id", {},
          [](py::object self) {
            // The id depends only on the name and the columns. Two rules with the same name and
            // columns therefore get the same id, and a FeatureRuleSet keeps only the one stored
            // last.
            py::object id = get_constraint_id(self.attr("name"), self.attr("columns"));
            // Replaces the random id given by __init__, so generate_id must be called after the
            // columns are set, or the id reflects the old columns.
            self.attr("id") = id;
            return id;
          },
          "Sets `id` from the rule's name and columns (a name-based UUID text) and returns it.")
      .def_abstract("learn_constraints",
                    {Param("*args", Arg::any("each rule declares its own")),
                     Param("**kwargs", Arg::any("each rule declares its own"))},
                    "Learns the rule from column statistics and a Spark data frame; each rule defines it.")
      .def_abstract("_check_violations",
                    {Param("payload", Arg::pandas_frame()), Param("result_df", Arg::pandas_frame())},
                    "Marks the violating payload rows in `result_df`; each rule defines it.\n"
                    "payload: pandas frame holding the rule's columns.\n"
                    "result_df: pandas frame sharing the payload's index; the value-band and grouped-band "
                    "rules need a False column named by the rule's id in it before the call.")
      .def_abstract("to_json", {},
                    "The serialised rule {name, id, kind, columns, content}; each rule defines it.\n"
                    "Here it raises NotImplementedError.")
      .def(
          "from_json", {Param("json_obj", Arg::any("held to the rule's document form by the reader"))},
          [](py::object self, py::object json_obj) {
            // Gets the ConstraintKind enumeration resolved at registration, so the stored kind is
            // read against its members rather than kept as raw JSON.
            bind::restore_rule(self, json_obj, state().constraint_kind);
          },
          "Restores id, kind, columns and content; the rule then counts as learnt.\n"
          "json_obj: a mapping as to_json writes it, read back from JSON or not; missing entries become "
          "None.\n"
          "A value that is no mapping (its JSON text, a pandas frame or series) raises AttributeError; an "
          "envelope key spelt near name, id, kind, columns or content while that key is absent raises "
          "ValueError; columns that are no list or a content that is no mapping raise TypeError; all before "
          "the rule changes.");
}

}  // namespace orvik::bind::batch
