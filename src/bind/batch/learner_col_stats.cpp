// ColStatsComputer: types every feature column, applies the two skip rules of the categorical side and
// adds one DataColumn per feature column to the rule set.
#include <cmath>

#include "bind/batch/constraint_utils.hpp"
#include "bind/batch/learner_context.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/pyutil.hpp"
#include "bind/spark_column.hpp"

namespace orvik::bind::batch::learner {

namespace {

// Skip reason for a column whose approximate distinct count is below 1; compute_stats then also
// sets that column's count to 0 once its statistics are computed.
constexpr const char* kNoValuesReason =
    "The column has no values in the training data: every value is missing.";
// Skip reason used only for columns off the categorical side whose summary min or max is infinite;
// a categorical or discrete column holding infinities still goes through the share and count
// rules.
constexpr const char* kInfiniteReason =
    "The column holds infinite values (inf or -inf) in the training data: its buckets need finite bounds.";

// Stores the six arguments under fixed attribute names, ctrset as constraint_set; compute_stats
// reads every one of them back, so this constructor must have run first.
void init(py::object self, py::object ctrset, py::object training_data, py::object summary_df,
          py::object feature_columns, py::object categorical_columns, py::object callback) {
  self.attr("constraint_set") = ctrset;
  self.attr("training_data") = training_data;
  self.attr("summary_df") = summary_df;
  self.attr("feature_columns") = feature_columns;
  self.attr("categorical_columns") = categorical_columns;
  self.attr("callback") = callback;
}

// Both bounds of the threshold are exclusive: 0.5 passes, while 0 and 1 raise. A
// max_distinct_categories of 1 passes and 0 raises. compute_stats calls this by its mangled name
// once per categorical-side column, so a run with no such column never checks these two options.
void validate_params(py::object self, py::object categorical_unique_threshold,
                     py::object max_distinct_categories) {
  if (compare_true(categorical_unique_threshold, py::int_(0), Py_LE) ||
      compare_true(categorical_unique_threshold, py::int_(1), Py_GE)) {
    raise(PyExc_ValueError, "categorical_unique_threshold must be between 0 and 1");
  }
  if (compare_true(max_distinct_categories, py::int_(0), Py_LE)) {
    raise(PyExc_ValueError, "max_distinct_categories must be greater than 0");
  }
}

// A column with at most 5 x round(log2(rows)) distinct values counts as discrete. log2 of no rows is
// minus infinity, which has no whole number: Python's overflow error, as round() gives it.
py::int_ discrete_limit(py::handle total_rows) {
  // Worked example: 1000 rows give a log2 of about 9.97, which nearbyint rounds (ties to even
  // under the default rounding mode, as Python's round) to 10, so the limit is 50. One row gives
  // log2 0 and a limit of 0.
  const double log2 = std::log2(to_real(total_rows));
  // A negative row count makes log2 NaN, which is refused with the text Python's int() gives for
  // NaN.
  if (std::isnan(log2)) raise(PyExc_ValueError, "cannot convert float NaN to integer");
  if (std::isinf(log2)) raise(PyExc_OverflowError, "cannot convert float infinity to integer");
  // The rounded value becomes a Python int before the multiplication, so the limit compares as an
  // exact integer against the distinct estimate.
  return py::int_(py::float_(std::nearbyint(log2))) * py::int_(5);
}

// The summary's extremes tell, without a further Spark job, whether a continuous column holds inf or
// -inf; its bucket count would be infinite.
bool holds_infinity(py::handle summary) {
  // Both extremes come from this column's series of the summary table, read as reals; a NaN
  // extreme is not infinite and does not count.
  return std::isinf(to_real(summary[py::str("min")])) || std::isinf(to_real(summary[py::str("max")]));
}

// The approximate distinct counts of all feature columns, from one Spark job.
py::dict approx_distinct_counts(py::object training_data, py::object feature_columns) {
  // Each count is aliased back to its feature name, so the dict that asDict returns is keyed by
  // the names compute_stats looks up; select with first runs the single job and reads its one row.
  // approx_count_distinct ignores nulls, so an all-missing column counts 0.
  py::handle approx_count_distinct = cached_attr("pyspark.sql.functions", "approx_count_distinct");
  py::list selected;
  for (py::handle name : feature_columns)
    selected.append(approx_count_distinct(spark_col(name)).attr("alias")(name));
  py::object row = training_data.attr("select")(selected).attr("first")();
  return row.attr("asDict")();
}

void compute_stats(py::object self, py::object total_rows, py::object categorical_unique_threshold,
                   py::object max_distinct_categories, py::object max_ranges_modifier,
                   py::object tail_discard_threshold) {
  const State& c = state();
  // Converted once to Python floats: the threshold goes to validate_params and into each column's
  // share comparison, and the tail share is passed to every column's compute_stats.
  py::float_ threshold(to_real(categorical_unique_threshold));
  py::float_ tail(to_real(tail_discard_threshold));
  // A modifier that cannot be read is refused here, before the distinct-count Spark job.
  require_ranges_modifier(max_ranges_modifier);

  py::object feature_columns = self.attr("feature_columns");
  py::object categorical_columns = self.attr("categorical_columns");
  py::object training_data = self.attr("training_data");
  py::object summary_df = self.attr("summary_df");
  py::object callback = self.attr("callback");
  py::object constraint_set = self.attr("constraint_set");
  // A frame of another kind, or a feature it lacks or holds twice, would otherwise fail inside Spark.
  require_spark_frame(training_data, "training_data");
  require_distinct_names(feature_columns, "feature_columns");
  require_columns(training_data, feature_columns, {"training data", "a feature column", NameMatch::spark});

  learner_log(py::str("[SPARK-OP] Calculating approx distinct count in feature columns."));
  py::dict distinct = approx_distinct_counts(training_data, feature_columns);
  learner_log(py::str("[SPARK-OP] Calculated approx distinct count in feature columns. {}").format(distinct));

  for (py::handle name : feature_columns) {
    py::object estimate = distinct[name];
    py::object dtype, summary = py::none();
    // A listed categorical column is categorical whatever its count. Any other column is discrete
    // when its estimate is at most discrete_limit: with 1000 rows, 50 distinct values make it
    // discrete and 51 make it continuous. Only non-categorical columns read a summary, because the
    // summary table holds only the numerical columns.
    if (contains(categorical_columns, name)) {
      dtype = c.categorical;
    } else {
      dtype = compare_true(estimate, discrete_limit(total_rows), Py_LE) ? c.numeric_discrete
                                                                        : c.numeric_continuous;
      summary = summary_df[name];
    }
    py::object column = c.data_column(name, dtype);
    column.attr("summary") = summary;
    // An estimate of 0 marks a column with no non-missing value. Its stored estimate becomes 1, so
    // the stored distinct count is never below 1.
    const bool no_values = compare_true(estimate, py::int_(1), Py_LT);
    column.attr("approx_count_distinct") = no_values ? py::int_(1) : estimate;

    py::object reason = py::none();
    // Raises for invalid options before any skip rule of this column is applied; the check is
    // repeated for every categorical-side column.
    if (is_categorical_side(dtype)) call_method(self, c.validate_params, threshold, max_distinct_categories);
    if (no_values) {
      // Every value missing: a rule learnt from no values would flag every row of every payload.
      reason = py::str(kNoValuesReason);
    } else if (!is_categorical_side(dtype) && holds_infinity(summary)) {
      // Learnt as categories, infinities are values like any other; only buckets need finite bounds.
      reason = py::str(kInfiniteReason);
    } else if (is_categorical_side(dtype)) {
      // Share of the rows that are distinct values, as a float from true division: 600 distinct
      // values over 1000 rows give 0.6, which is above a threshold of 0.5 and skips the column.
      // prepare_learning refuses an empty frame before it calls here.
      py::object unique = column.attr("approx_count_distinct");
      py::object share = owned(PyNumber_TrueDivide(unique.ptr(), total_rows.ptr()));
      // The share rule is tried first, so a column that fails both rules gets the share reason.
      // With 1000 rows, a threshold of 0.5 and a maximum of 200, 300 distinct values pass the
      // share test (0.3) but exceed the maximum.
      if (compare_true(share, threshold, Py_GT)) {
        reason = py::str("The number of unique values[{}] is too high for total count [{}].")
                     .format(unique, total_rows) +
                 py::str(" Try to reduce the number of unique values in the column or ") +
                 py::str("increase the categorical_unique_threshold [{}].").format(threshold);
      } else if (compare_true(unique, max_distinct_categories, Py_GT)) {
        reason = py::str("The number of unique values[{}] is too high.").format(unique) +
                 py::str(" Try to reduce the number of unique values in the column or ") +
                 py::str("increase the max_distinct_categories [{}].").format(max_distinct_categories);
      }
    }
    // A skipped column is still computed and added below; only its flag, its reason and a log line
    // mark it.
    if (!reason.is_none()) {
      column.attr("skip_learning") = true;
      column.attr("skip_learning_reason") = reason;
      learner_log(py::str(name) + py::str(": ") + reason);
    }

    // The callback gets its text positionally, once for every column, skipped ones included.
    callback(py::str("Computing stats for column: {}").format(name));
    // The bin limit is looked up with the whole distinct-count dict and the modifier as given,
    // which may be a number or a mapping.
    py::object max_bins = c.get_max_bins_for_column(name, distinct, max_ranges_modifier);
    column.attr("compute_stats")(training_data, total_rows, max_bins, tail);
    // A skipped column records the row count; this one has no training values to count.
    if (no_values) column.attr("count") = py::int_(0);
    // Columns join the rule set in feature_columns order, which FeatureRuleLearner keeps sorted.
    constraint_set.attr("add_cl")(column);
  }
  callback(py::arg("status") = "Data Drift: Column Stats calculated.");
}

}  // namespace

// FeatureRuleLearner must be registered first, because this class derives from the class stored in
// state. The registered class is kept in state for prepare_learning to construct.
void register_col_stats_computer(py::module_& m) {
  State& c = state();
  ClassBuilder builder(m, "ColStatsComputer",
                       "\n        Class to compute column information from training data\n    ",
                       py::make_tuple(c.feature_rule_learner));
  // The mangled private name is stored before any call, so compute_stats can reach validate_params
  // through call_method.
  c.validate_params = interned(builder.mangled("validate_params").c_str());
  builder
      .def("__init__",
           {Param("ctrset", Arg::any(kHandedByLearner)), Param("training_data", Arg::any(kHandedByLearner)),
            Param("summary_df", Arg::any(kHandedByLearner)), Param("feature_columns", Arg::exact_list()),
            Param("categorical_columns", Arg::exact_list()), Param("callback", Arg::any(kHandedByLearner))},
           &init,
           "Made by FeatureRuleLearner's entries for the column statistics; stores its arguments as given.\n"
           "ctrset: the FeatureRuleSet being filled, kept as constraint_set.\n"
           "training_data: the Spark DataFrame of the training rows, before bucketing.\n"
           "summary_df: the summary table of the numerical columns.\n"
           "feature_columns, categorical_columns: lists of column names (exactly lists).\n"
           "callback: the progress callable, called as callback(text) once per column.")
      .def(
          "compute_stats",
          {Param("total_rows", Arg::exact_int()),
           Param("categorical_unique_threshold", Arg::real_number().converted()),
           Param("max_distinct_categories", Arg::exact_int()),
           Param("max_ranges_modifier", Arg::any("a real number or a mapping of them, checked item by item")),
           Param("tail_discard_threshold", Arg::real_number().converted())},
          &compute_stats,
          "Types every feature column, records its approximate distinct count (one Spark job for all), "
          "applies the skip rules and adds its DataColumn to the rule set; returns None.\n"
          "total_rows: the frame's row count (exactly an int).\n"
          "categorical_unique_threshold, max_distinct_categories, max_ranges_modifier, "
          "tail_discard_threshold: "
          "the learning options of FeatureRuleLearner.learn_constraints.")
      .def_private(
          "validate_params",
          {Param("categorical_unique_threshold", Arg::any("checked by compute_stats, which calls it")),
           Param("max_distinct_categories", Arg::any("checked by compute_stats, which calls it"))},
          &validate_params,
          "Raises ValueError for a threshold outside (0, 1) or a maximum that is not positive.");
  py::object cls = builder.cls();
  annotate(cls, "__init__", {{"feature_columns", "list"}, {"categorical_columns", "list"}});
  annotate(cls, "compute_stats",
           {{"total_rows", "int"},
            {"categorical_unique_threshold", "float"},
            {"max_distinct_categories", "int"},
            {"tail_discard_threshold", "float"}});
  c.col_stats_computer = cls;
}

}  // namespace orvik::bind::batch::learner
