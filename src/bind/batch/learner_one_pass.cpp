// One-pass learning: ConstraintLearner finds the frequent categories and the categorical pairs, runs
// one JointRuleMiner over every partition of the bucketed frame in a single Spark job and adds the
// rules the miner's builders make; FeatureRuleLearner.learn_constraints_v2 is its entry.
#include "bind/batch/learner_context.hpp"
#include "bind/batch/learner_entry.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"
#include "bind/spark_column.hpp"

namespace orvik::bind::batch::learner {

namespace {

// A category is frequent when it holds at least this share of its column's non-null rows.
constexpr double kFrequentShare = 0.02;

py::handle miner_class() {
  return cached_attr("orvik_dralk_utils.drift.batch.constraints.joint_rule_miner", "JointRuleMiner");
}

// Looks up the rule set's add_ctr once, then hands it each rule in the order `constraints` yields
// them. An empty iterable adds nothing. The same function is registered as the private method
// add_constraints_to_set of ConstraintLearner.
void add_constraints_to_set(py::object self, py::object constraints) {
  py::object add = self.attr("constraint_set").attr("add_ctr");
  for (py::handle rule : constraints) add(rule);
}

// The categories holding at least 2 % of the column's non-null rows, ascending. The column statistics
// hold the result of exactly that count (rows per category, nulls dropped, ascending by category, as
// the frame's own Spark types give them), so no Spark job runs again for it.
py::list frequent_categories(py::handle column) {
  // `value_counts` is read as an attribute of the column, not called, so the stored statistics are
  // used as they are.
  py::object frequency = column.attr("value_counts");
  py::int_ total(frequency.attr("sum")());
  // The floor is 2 % of the non-null total. For example, 500 non-null rows give a floor of 10.0: a
  // category with 10 rows is kept because the test is `>=`, and one with 9 rows is dropped.
  py::object floor = py::float_(kFrequentShare) * total;
  // Comparing the counts with the floor element by element gives a boolean mask. Indexing the
  // category labels with that mask keeps only the frequent ones, in their stored order.
  py::object keep = frequency.attr("__ge__")(floor);
  return frequency.attr("index")[keep].attr("tolist")();
}

// Sorts the learnable columns into categorical-side and continuous ones and, when two-column
// learning is on, picks the categorical pairs. It then builds one JointRuleMiner, runs it over all
// partitions, and adds its rules in this order: category-share, value-band, then grouped-band and
// pair-cooccurrence.
void learn_constraints(py::object self, py::object bucket_columns, py::object buckets,
                       py::object enable_two_col_learner, py::object max_distinct_categories,
                       py::object user_overrides) {
  const bool two_columns = truthy(enable_two_col_learner);
  // The overrides never reach the miner; a non-empty value is only written to the log.
  if (truthy(user_overrides)) {
    learner_log(py::str("User overrides are not applied when learning in one pass: {} ignored.")
                    .format(user_overrides));
  }
  py::object constraint_set = self.attr("constraint_set");
  py::object rule_columns = constraint_set.attr("columns");
  py::object training_data = self.attr("training_data");

  learner_log(py::str("Identifying columns for learning single column constraints"));
  py::list cat_distribution_columns, categorical_columns, num_range_columns, num_columns;
  for (py::handle column : rule_columns.attr("values")()) {
    // Sparse columns and columns marked skip_learning get no rule of any kind.
    if (truthy(column.attr("sparse")) || truthy(column.attr("skip_learning"))) continue;
    if (is_categorical_side(column.attr("dtype"))) {
      cat_distribution_columns.append(column);
      categorical_columns.append(column.attr("name"));
    } else {
      num_range_columns.append(column);
      num_columns.append(column.attr("name"));
    }
  }
  learner_log(py::str("Identification complete."));
  learner_log(py::str("Categorical Columns identified: {}").format(categorical_columns));
  learner_log(py::str("Numerical Columns identified: {}").format(num_columns));

  learner_log(py::str("Identifying columns for learning categorical-numerical range constraint"));
  py::dict categorical_categories;
  // Frequent categories are computed only for two-column learning. Otherwise the miner gets an
  // empty mapping.
  if (two_columns) {
    for (py::handle column : cat_distribution_columns) {
      categorical_categories[column.attr("name")] = frequent_categories(column);
    }
  }
  learner_log(py::str("Identification complete."));
  learner_log(py::str("Combinations identified: {}").format(categorical_categories));

  learner_log(py::str("Identifying columns for learning categorical-categorical distribution constraint"));
  py::list catcat_distribution_columns;
  if (two_columns) {
    // The pairs are built from the names in the rule set's column order. This differs from
    // TwoColCtrLearner, which sorts the names first.
    py::list candidates = pair_candidates(categorical_columns);
    learner_log(py::str("******** CatCat Distribution Columns [{}]: {} ********")
                    .format(py::len(candidates), candidates));
    // Pairs whose approximate distinct counts multiply to more than max_distinct_categories are
    // dropped and logged.
    catcat_distribution_columns = kept_pairs(rule_columns, candidates, max_distinct_categories);
  }
  learner_log(py::str("Identification complete."));
  learner_log(py::str("Combinations identified: {}").format(catcat_distribution_columns));

  // A new list: the learner's own feature columns stay as they are for its next learning call.
  py::list columns = owned(PySequence_List(self.attr("feature_columns").ptr()));
  // The bucket columns go after the feature columns. The same list sets the selected columns of
  // the frame and is given to the miner as `columns`, so both see one order.
  for (py::handle name : bucket_columns) columns.append(name);
  // The miner instance is what gets passed to mapPartitions, so Spark calls it with each
  // partition's row iterator. All partitions are handled in the single job that collect starts.
  py::object miner = miner_class()(py::arg("columns") = columns, py::arg("bucket_columns") = bucket_columns,
                                   py::arg("buckets") = buckets,
                                   py::arg("categorical_columns") = py::list(categorical_columns),
                                   py::arg("categorical_categories") = categorical_categories,
                                   py::arg("numerical_range_columns") = num_range_columns,
                                   py::arg("catcat_distribution_columns") = catcat_distribution_columns);

  learner_log(
      py::str("Calling partition function and collecting results: Start, {}.").format(local_time_iso()));
  // Names go to Spark quoted, so a name holding a dot selects the column itself; the rows keep the
  // names as given.
  py::list selected;
  for (py::handle name : columns) selected.append(spark_col(name));
  // collect brings every partition's output back to the driver as one list. That list is the
  // `result` the band and pair rule builders read below.
  py::object result =
      training_data.attr("select")(selected).attr("rdd").attr("mapPartitions")(miner).attr("collect")();
  py::object logger = state().logger;
  // The collected records are written out whole only when debug lines are kept at all.
  if (truthy(logger.attr("isEnabledFor")(state().debug_level))) {
    logger.attr("debug")(py::str("Collected result: {}").format(result));
  }
  learner_log(
      py::str("Calling partition function and collecting results: Complete, {}.").format(local_time_iso()));

  // The category-share rules are built from the DataColumn objects, not from the collected result.
  add_constraints_to_set(
      self, miner.attr("get_label_share_rule")(py::arg("categorical_columns") = cat_distribution_columns));
  // Value-band rules come from the collected result together with the bucket edges that
  // prepare_learning made.
  add_constraints_to_set(
      self, miner.attr("get_value_band_rules")(py::arg("result") = result, py::arg("buckets") = buckets));
  // Grouped-band and pair-cooccurrence rules are added only when two-column learning is on, after
  // the single-column rules.
  if (two_columns) {
    add_constraints_to_set(self, miner.attr("get_grouped_band_rules")(py::arg("result") = result));
    add_constraints_to_set(self, miner.attr("get_pair_cooccurrence_rules")(py::arg("result") = result));
  }
  learner_log(py::str("Complete!!!"));
}

}  // namespace

// read_options checks the options before any work is done. prepare_learning, with one_pass set,
// then fills `bucketing`; its returned row count is not used here. ConstraintLearner is built from
// the class stored by register_constraint_learner, so registration must come first. The step
// receives only the two-column switch, the distinct-count cap and the overrides. finish_learning
// then records every option and returns the rule set.
py::object learn_constraints_v2(py::object self, py::object enable_two_col_learner,
                                py::object categorical_unique_threshold, py::object max_distinct_categories,
                                py::object max_ranges_modifier, py::object tail_discard_threshold,
                                py::object user_overrides) {
  const State& c = state();
  LearningOptions options =
      read_options(enable_two_col_learner, categorical_unique_threshold, max_distinct_categories,
                   max_ranges_modifier, tail_discard_threshold, user_overrides);
  Bucketing bucketing;
  prepare_learning(self, options, true, &bucketing);
  learner_log(py::str("Bucket Columns: {}").format(bucketing.bucket_columns));
  learner_log(py::str("Learning constraints: Start, {}.").format(local_time_iso()));
  py::object step = c.constraint_learner(self.attr("constraint_set"), self.attr("training_data"),
                                         self.attr("feature_columns"), self.attr("categorical_columns"),
                                         self.attr("callback"));
  step.attr("learn_constraints")(py::arg("bucket_columns") = bucketing.bucket_columns,
                                 py::arg("buckets") = bucketing.buckets,
                                 py::arg("enable_two_col_learner") = options.enable_two_col_learner,
                                 py::arg("max_distinct_categories") = options.max_distinct_categories,
                                 py::arg("user_overrides") = options.user_overrides);
  py::object constraint_set = finish_learning(self, options);
  learner_log(py::str("Learning constraints: Complete, {}.").format(local_time_iso()));
  return constraint_set;
}

void register_constraint_learner(py::module_& m) {
  State& c = state();
  // Loaded with the module, as the rule classes are: a learner that cannot reach the miner fails to load.
  miner_class();
  // The empty list is the default of user_overrides, and it is shared by every call that leaves
  // that argument out.
  py::list default_overrides;
  ClassBuilder builder = learning_step_class(
      m, "ConstraintLearner", "\n        Class to learn column constraints from training data\n    ");
  builder
      .def("learn_constraints",
           {Param("bucket_columns", Arg::column_list()),
            Param("buckets", Arg::any("the bucket edges the learner made, by column")),
            Param("enable_two_col_learner", Arg::truth().or_none()),
            Param("max_distinct_categories", Arg::exact_int()),
            Param("user_overrides", default_overrides, Arg::any("logged as not applied"))},
           &learn_constraints,
           "Learns the rules of the rule set's learnable columns in one partition pass of a JointRuleMiner "
           "over the bucketed frame and adds them to the rule set; returns None.\n"
           "bucket_columns: names of the frame's bucket columns, \"{}_buckets\" of each bucketized column.\n"
           "buckets: mapping from each bucketized column's name to its (lower, upper) bucket edges by bucket "
           "index.\n"
           "enable_two_col_learner: when true, also grouped-band and rare-pair rules.\n"
           "max_distinct_categories: a categorical pair is learnt only when its distinct counts multiply to "
           "at "
           "most this (exactly an int).\n"
           "user_overrides: logged as not applied.")
      .def_private("add_constraints_to_set", {Param("constraints", Arg::any("rules the miner made"))},
                   &add_constraints_to_set,
                   "Hands each rule of `constraints` to the rule set's add_ctr; returns None.");
  py::object cls = builder.cls();
  annotate(cls, "__init__", {{"feature_columns", "list"}, {"categorical_columns", "list"}});
  annotate(cls, "learn_constraints",
           {{"enable_two_col_learner", "bool"}, {"max_distinct_categories", "int"}});
  // learn_constraints_v2 reads this stored class to build the step, so it needs this registration
  // to have run.
  c.constraint_learner = cls;
}

}  // namespace orvik::bind::batch::learner
