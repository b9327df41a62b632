// SingleColCtrLearner: a category-share rule per learnable categorical-side column and a value-band
// rule per learnable continuous column, each learnt by the rule itself.
#include "bind/batch/learner_context.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::batch::learner {

namespace {

// When `is_learn_constraint` is false, the new rule comes back neither learnt nor added. The
// status row still reads its name either way. Otherwise the rule learns from the column and the
// learner's training data before it is added to the rule set.
py::object learn_helper(py::object self, py::object column, py::object constraint,
                        py::object is_learn_constraint) {
  if (!truthy(is_learn_constraint)) return constraint;
  constraint.attr("learn_constraints")(column, self.attr("training_data"));
  self.attr("constraint_set").attr("add_ctr")(constraint);
  return constraint;
}

// `deciding` picks the item of the override answer that decides this rule kind: 0 for the
// distribution rule, 1 for the range rule.
void learn_list(py::object self, const py::list& columns, const py::object& rule_class, int deciding,
                const char* status_format, const py::object& user_overrides) {
  const State& c = state();
  // For each column index, the lambda returns the column name and the rule's name value. Those
  // fill the per-column row whose header is given here.
  learning_loop(self.attr("callback"), "(#/total) : Column,Constraint,Time(ms)", "({}/{}) : {},{},{}",
                status_format, py::len(columns), [&](std::size_t i) {
                  py::object column = columns[i];
                  py::list names;
                  names.append(column.attr("name"));
                  // The overrides are asked once per column, with the single-column kind. Both
                  // flags of the answer are unpacked, but only the one picked by `deciding` is
                  // used. For example, the answer (True, False) means the LabelShareRule is
                  // learnt, while the ValueBandRule is returned unlearnt.
                  py::object answer = c.check_user_override(py::arg("column_names") = names,
                                                            py::arg("constraint_kind") = c.single_column,
                                                            py::arg("user_overrides") = user_overrides);
                  auto [learn_distribution, learn_range] = unpack_pair(answer);
                  // The helper is called through the instance attribute, so a subclass's
                  // _learn_constraints_helper takes its place. Each column gets a fresh rule made
                  // by `rule_class()`.
                  py::object rule = self.attr("_learn_constraints_helper")(
                      py::arg("column") = column, py::arg("constraint") = rule_class(),
                      py::arg("is_learn_constraint") = deciding == 0 ? learn_distribution : learn_range);
                  return py::make_tuple(column.attr("name"), rule.attr("name").attr("value"));
                });
}

// Columns keep the rule set's order. Sparse and skip_learning columns are left out. All
// category-share rules are learnt before any value-band rule.
void learn_constraints(py::object self, py::object user_overrides) {
  const State& c = state();
  py::list cat_columns, num_range_columns;
  for (py::handle column : self.attr("constraint_set").attr("columns").attr("values")()) {
    if (truthy(column.attr("sparse")) || truthy(column.attr("skip_learning"))) continue;
    (is_categorical_side(column.attr("dtype")) ? cat_columns : num_range_columns).append(column);
  }
  learn_list(self, cat_columns, c.label_share_rule, 0, "Data Drift: ({}/{}) LabelShareRule columns processed",
             user_overrides);
  learn_list(self, num_range_columns, c.value_band_rule, 1,
             "Data Drift: ({}/{}) ValueBandRule columns processed", user_overrides);
}

}  // namespace

void register_single_col_learner(py::module_& m) {
  State& c = state();
  py::list default_overrides;
  ClassBuilder builder =
      learning_step_class(m, "SingleColCtrLearner",
                          "\n        Class to learn single column constraints from training data\n    ");
  builder
      .def("_learn_constraints_helper",
           {Param("column", Arg::any("a DataColumn of the rule set")),
            Param("constraint", Arg::any("a new rule of the learner's own")),
            Param("is_learn_constraint", Arg::any("any value, read by its truth"))},
           &learn_helper,
           "Learns the rule on the column and adds it to the rule set, unless `is_learn_constraint` is "
           "false; returns the rule.\n"
           "column: the DataColumn to learn on.\n"
           "constraint: a new rule (LabelShareRule or ValueBandRule).\n"
           "is_learn_constraint: when false, the rule is returned neither learnt nor added.")
      .def(
          "learn_constraints",
          {Param("user_overrides", default_overrides,
                 Arg::any("override records, read by check_user_override"))},
          &learn_constraints,
          "Learns the LabelShareRule and ValueBandRule rules of the rule set's learnable columns, asking the "
          "user overrides first; returns None.\n"
          "user_overrides: the learning option of FeatureRuleLearner.learn_constraints, asked per column.");
  annotate(builder.cls(), "__init__", {{"feature_columns", "list"}, {"categorical_columns", "list"}});
  c.single_col_ctr_learner = builder.cls();
}

}  // namespace orvik::bind::batch::learner
