// TwoColCtrLearner: a grouped-band rule per pair of a categorical-side and a continuous column, and a
// rare-pair rule per pair of categorical-side columns whose distinct counts multiply to at most
// max_distinct_categories, each learnt by the rule itself.
#include <set>
#include <string>
#include <utility>

#include "bind/batch/learner_context.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::batch::learner {

namespace {

// The two names are looked up in the rule set's columns before learning. `total_rows` is always
// handed on as a keyword, even when it is None. When `is_learn_constraint` is false, nothing is
// looked up or learnt and the rule comes back as given.
py::object learn_helper(py::object self, py::object src_col, py::object tgt_col, py::object constraint,
                        py::object total_rows, py::object is_learn_constraint) {
  if (!truthy(is_learn_constraint)) return constraint;
  py::object columns = self.attr("constraint_set").attr("columns");
  py::object source = columns[src_col];
  py::object target = columns[tgt_col];
  constraint.attr("learn_constraints")(py::arg("source_column") = source, py::arg("target_column") = target,
                                       py::arg("training_data") = self.attr("training_data"),
                                       py::arg("total_rows") = total_rows);
  self.attr("constraint_set").attr("add_ctr")(constraint);
  return constraint;
}

}  // namespace

// Every unordered pair of two different categorical-side columns once, the name that sorts first as
// its source, ordered by source and then target.
py::list pair_candidates(const py::list& side) {
  py::list candidates;
  py::set seen;
  for (py::handle source : side) {
    for (py::handle target : side) {
      if (source.equal(target)) continue;
      // A pair is skipped when its reverse was already taken. For example, with the side [a, b, c]
      // the result is (a, b), (a, c), (b, c). When b is the source, (a, b) is already in `seen`,
      // so (b, a) is skipped.
      if (seen.contains(py::make_tuple(target, source))) continue;
      py::tuple pair = py::make_tuple(source, target);
      seen.add(pair);
      candidates.append(pair);
    }
  }
  return candidates;
}

// Keeps the candidates whose two approximate distinct counts multiply to at most the cap, in their
// given order. For example, counts of 30 and 40 give 1200: with a cap of 1000 the pair is logged
// and skipped, and with a cap of 1200 it is kept, since only strictly greater is dropped.
py::list kept_pairs(py::object columns, const py::list& candidates, py::object max_distinct_categories) {
  py::list kept;
  for (py::handle pair : candidates) {
    py::object product = columns[pair[py::int_(0)]].attr("approx_count_distinct") *
                         columns[pair[py::int_(1)]].attr("approx_count_distinct");
    if (compare_true(product, max_distinct_categories, Py_GT)) {
      learner_log(
          py::str("Skipping combination '{}' from constraint learning process as it has {} unique values.")
              .format(pair, product));
      continue;
    }
    kept.append(pair);
  }
  return kept;
}

namespace {

// `distribution` picks both which override flag decides and whether `total_rows` is passed on. The
// pair-cooccurrence path passes it; the grouped-band path does not.
void learn_pairs(py::object self, const py::list& pairs, const py::object& rule_class, bool distribution,
                 const char* status_format, const py::object& total_rows, const py::object& user_overrides) {
  const State& c = state();
  learning_loop(self.attr("callback"), "(#/total) : SourceColumn,TargetColumn,Constraint,Time(ms)",
                "({}/{}) : {},{},{},{}", status_format, py::len(pairs), [&](std::size_t i) {
                  py::object source = pairs[i][py::int_(0)];
                  py::object target = pairs[i][py::int_(1)];
                  py::list names;
                  names.append(source);
                  names.append(target);
                  // The overrides are asked once per pair, with the two-column kind and both names
                  // in source, target order.
                  py::object answer = c.check_user_override(py::arg("column_names") = names,
                                                            py::arg("constraint_kind") = c.two_column,
                                                            py::arg("user_overrides") = user_overrides);
                  auto [learn_distribution, learn_range] = unpack_pair(answer);
                  py::object helper = self.attr("_learn_constraints_helper");
                  py::object rule;
                  if (distribution) {
                    rule = helper(py::arg("src_col") = source, py::arg("tgt_col") = target,
                                  py::arg("constraint") = rule_class(), py::arg("total_rows") = total_rows,
                                  py::arg("is_learn_constraint") = learn_distribution);
                  } else {
                    // No `total_rows` is given here, so the helper's default of None reaches the
                    // grouped-band rule's learning.
                    rule = helper(py::arg("src_col") = source, py::arg("tgt_col") = target,
                                  py::arg("constraint") = rule_class(),
                                  py::arg("is_learn_constraint") = learn_range);
                  }
                  return py::make_tuple(source, target, rule.attr("name").attr("value"));
                });
}

// Builds the grouped-band pairs as every categorical-side name crossed with every continuous name.
// For example, 3 categorical and 4 continuous columns give 12 pairs. The categorical pairs are
// built as in pair_candidates and filtered by the distinct-count cap. All grouped-band rules are
// learnt before any pair-cooccurrence rule.
void learn_constraints(py::object self, py::object total_rows, py::object max_distinct_categories,
                       py::object user_overrides) {
  const State& c = state();
  py::object columns = self.attr("constraint_set").attr("columns");
  py::list categorical_side, numeric_side;
  for (py::handle column : columns.attr("values")()) {
    if (truthy(column.attr("skip_learning")) || truthy(column.attr("sparse"))) continue;
    (is_categorical_side(column.attr("dtype")) ? categorical_side : numeric_side).append(column.attr("name"));
  }
  py::object sorted = state().sorted;
  // Sorting the names fixes the learning order. Because of the sort, pair_candidates makes the
  // name that sorts first the source of each categorical pair.
  categorical_side = sorted(categorical_side);
  numeric_side = sorted(numeric_side);

  py::list catnum_range_columns;
  for (py::handle source : categorical_side) {
    for (py::handle target : numeric_side) catnum_range_columns.append(py::make_tuple(source, target));
  }
  learner_log(py::str("******** CatNum Range Columns [{}]: {} ********")
                  .format(py::len(catnum_range_columns), catnum_range_columns));
  learn_pairs(self, catnum_range_columns, c.grouped_band_rule, false,
              "Data Drift: ({}/{}) GroupedBandRule columns processed", py::none(), user_overrides);

  py::list potential_catcat_distribution_columns = pair_candidates(categorical_side);
  const char* catcat_line = "******** CatCat Distribution Columns [{}]: {} ********";
  learner_log(
      py::str(catcat_line)
          .format(py::len(potential_catcat_distribution_columns), potential_catcat_distribution_columns));
  py::list catcat_distribution_columns =
      kept_pairs(columns, potential_catcat_distribution_columns, max_distinct_categories);
  // The same line format is logged again after filtering, so the count before and after the cap
  // can be compared.
  learner_log(py::str(catcat_line).format(py::len(catcat_distribution_columns), catcat_distribution_columns));
  learn_pairs(self, catcat_distribution_columns, c.pair_cooccurrence_rule, true,
              "Data Drift: ({}/{}) PairCooccurrenceRule columns processed", total_rows, user_overrides);
}

}  // namespace

void register_two_col_learner(py::module_& m) {
  State& c = state();
  py::list default_overrides;
  ClassBuilder builder = learning_step_class(
      m, "TwoColCtrLearner", "\n        Class to learn two column constraints from training data\n    ");
  builder
      .def("_learn_constraints_helper",
           {Param("src_col", Arg::any("a column name the rule set holds, looked up there")),
            Param("tgt_col", Arg::any("a column name the rule set holds, looked up there")),
            Param("constraint", Arg::any("a new rule of the learner's own")),
            Param("total_rows", py::none(), Arg::any("handed to the rule's learning")),
            Param("is_learn_constraint", py::bool_(false), Arg::any("any value, read by its truth"))},
           &learn_helper,
           "Learns the rule on the two columns and adds it to the rule set, unless `is_learn_constraint` is "
           "false; returns the rule.\n"
           "src_col, tgt_col: names of the source and the target column in the rule set.\n"
           "constraint: a new rule (GroupedBandRule or PairCooccurrenceRule).\n"
           "total_rows: the frame's row count, handed to the rule's learning.\n"
           "is_learn_constraint: when false, the rule is returned neither learnt nor added.")
      .def("learn_constraints",
           {Param("total_rows", Arg::exact_int()), Param("max_distinct_categories", Arg::exact_int()),
            Param("user_overrides", default_overrides,
                  Arg::any("override records, read by check_user_override"))},
           &learn_constraints,
           "Learns the GroupedBandRule and PairCooccurrenceRule rules of the rule set's learnable column "
           "pairs, asking the user overrides first; returns None.\n"
           "total_rows: the frame's row count (exactly an int).\n"
           "max_distinct_categories: a categorical pair is learnt only when its distinct counts multiply to "
           "at "
           "most this (exactly an int).\n"
           "user_overrides: the learning option of FeatureRuleLearner.learn_constraints, asked per pair.");
  py::object cls = builder.cls();
  annotate(cls, "__init__", {{"feature_columns", "list"}, {"categorical_columns", "list"}});
  annotate(cls, "_learn_constraints_helper", {{"is_learn_constraint", "bool"}});
  annotate(cls, "learn_constraints", {{"total_rows", "int"}, {"max_distinct_categories", "int"}});
  // Stored in the shared state so other code can build this learner from it.
  c.two_col_ctr_learner = cls;
}

}  // namespace orvik::bind::batch::learner
