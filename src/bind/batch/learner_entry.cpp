// FeatureRuleLearner: construction, the summary table and the rule-by-rule learning entry.
#include "bind/batch/learner_entry.hpp"

#include <pybind11/numpy.h>

#include <set>
#include <string>
#include <vector>

#include "bind/batch/constraint_utils.hpp"
#include "bind/batch/learner_context.hpp"
#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/pyutil.hpp"
#include "bind/spark_column.hpp"
#include "core/batch/summary_rows.hpp"

namespace orvik::bind::batch::learner {

namespace kernel = ::orvik::batch;

namespace {

// Row positions of the statistics the derived rows are built from, in the order they are asked for.
constexpr const char* kFixedStats[] = {"count", "mean", "stddev", "min", "25%", "50%", "75%", "max"};
// Indices into kFixedStats: count 0, min 3, 25% 4, 75% 6, max 7. They must move with that array,
// because the summary's rows come back in the order the statistics were asked for.
constexpr std::size_t kCount = 0, kMin = 3, kQ25 = 4, kQ75 = 6, kMax = 7;

// The frame a learning call starts from. A learner keeps the frame its last call learnt from (missing
// values read, bucket columns added) as its training data; bucketing that frame again would meet the
// bucket columns it already holds, so a later call goes back to the frame the caller gave.
constexpr const char* kBucketedFrom = "_bucketed_from";

// The record pairs the caller's frame with the frame derived from it. If training_data is still
// that derived frame, the caller's frame is returned; if training_data was replaced since, the
// replacement counts as given. Example: after a call the record is (A, B) and training_data is B,
// so A comes back; set training_data to C and C comes back.
py::object frame_before_bucketing(py::object self) {
  py::dict state = self.attr("__dict__");
  py::object current = self.attr("training_data");
  if (!state.contains(kBucketedFrom)) return current;
  py::tuple record = state[kBucketedFrom];
  return py::object(record[1]).is(current) ? py::object(record[0]) : current;
}

// A float column that pandas handed to Spark holds NaN where a value is missing. Spark keeps NaN as a
// value: its summary counts it and ranks it above every number, its distinct count counts it and the
// bucketing gives it an index with no bucket. Both entries read it as missing, as null is, so a frame
// learns the rules of the same frame with null in its place. A projection only: no Spark job runs here.
py::object nan_as_missing(py::object frame, py::object feature_columns) {
  py::dict replaced;
  // dtypes gives (name, type string) pairs straight from the schema.
  for (py::handle field : frame.attr("dtypes")) {
    py::object name = field[py::int_(0)];
    const std::string type = py::str(field[py::int_(1)]);
    // Only float and double feature columns can hold NaN; columns of other types and non-feature
    // columns are left as they are.
    if ((type != "double" && type != "float") || !contains(feature_columns, name)) continue;
    py::object column = spark_col(name);
    // when(isnan(c), None).otherwise(c) keeps every other value, and being keyed by the column's
    // own name it replaces that column in place.
    replaced[name] = cached_attr("pyspark.sql.functions", "when")(
                         cached_attr("pyspark.sql.functions", "isnan")(column), py::none())
                         .attr("otherwise")(column);
  }
  // The same frame object comes back when nothing was replaced; prepare_learning tests that
  // identity before it records a derived frame.
  return replaced.empty() ? frame : frame.attr("withColumns")(replaced);
}

// Both lists are stored sorted, so later steps and logs follow name order whatever order the
// caller gave. numerical_columns are the feature columns not listed as categorical; categorical
// names that are not features stay in the categorical list.
void init(py::object self, py::object training_data, py::object feature_columns,
          py::object categorical_columns, py::object callback) {
  py::object sorted = state().sorted;
  self.attr("training_data") = training_data;
  py::list features = sorted(feature_columns);
  py::list categorical = sorted(categorical_columns);
  self.attr("feature_columns") = features;
  self.attr("categorical_columns") = categorical;
  self.attr("callback") = callback;
  py::list numerical;
  for (py::handle name : features) {
    if (!contains(categorical, name)) numerical.append(name);
  }
  numerical = sorted(numerical);
  self.attr("numerical_columns") = numerical;
  learner_log(py::str("******** Numerical Columns [{}]: {} ********").format(py::len(numerical), numerical));
}

// Spark's summary and bucketing take number columns only. The frame's schema tells each column's type
// without a Spark job, so a feature column of another type is refused before any job runs.
bool is_number_type(const std::string& type) {
  // In Spark's type strings a decimal carries its precision and scale, as in decimal(10,2), so it
  // is matched by prefix.
  static const std::set<std::string> kNumberTypes = {"tinyint", "smallint", "int",
                                                     "bigint",  "float",    "double"};
  return kNumberTypes.count(type) > 0 || type.starts_with("decimal(");
}

void require_number_columns(py::object frame, py::object numerical) {
  // Built from the schema's (name, type) pairs, without a Spark job.
  py::dict types(frame.attr("dtypes"));
  for (py::handle name : numerical) {
    // A learning call refuses a name the frame lacks before it gets here; the summary on its own leaves
    // it to Spark's error.
    if (!types.contains(name)) continue;
    const std::string type = py::str(types[name]);
    if (is_number_type(type)) continue;
    raise(PyExc_ValueError,
          py::str("Feature column {!r} is of Spark type {}, not a number type, and is not listed in "
                  "categorical_columns: list it there to learn it as categories, or convert it to numbers.")
              .format(name, type));
  }
}

// Runs one Spark summary over the numerical columns. It asks for the eight fixed statistics
// followed by the tail labels from get_tail_thresholds, turns the result into a float64 pandas
// table and appends rows the core kernel derives from count, min, max, 25% and 75%.
// prepare_learning calls it by its mangled name on the frame with NaN read as missing.
py::object compute_summary_df(py::object self, py::object tail_discard_threshold) {
  const State& c = state();
  py::float_ threshold(to_real(tail_discard_threshold));
  py::object numerical = self.attr("numerical_columns");
  const std::size_t n = py::len(numerical);
  // With no numerical column there is nothing to summarise and no Spark job runs; ColStatsComputer
  // reads the table only for non-categorical columns, and then there are none.
  if (n == 0) return c.pandas.attr("DataFrame")();
  require_number_columns(self.attr("training_data"), numerical);

  py::list stats;
  for (const char* s : kFixedStats) stats.append(s);
  // Tail labels come after the fixed statistics, so kCount to kMax keep their positions.
  for (py::handle label : c.get_tail_thresholds(threshold)) stats.append(label);

  // Spark's summary reads a name holding a dot as a nested field, so the columns go in under
  // positional aliases and take their own names back on the driver.
  py::list selected, labels;
  labels.append("summary");
  std::size_t i = 0;
  for (py::handle name : numerical) {
    // Example: columns a.b and x go in as c0 and c1, and are named back from labels after
    // toPandas.
    selected.append(spark_col(name).attr("alias")("c" + std::to_string(i++)));
    labels.append(name);
  }
  py::object local =
      self.attr("training_data").attr("select")(selected).attr("summary")(stats).attr("toPandas")();
  // The summary's first column is the statistic label, hence the leading summary label.
  local.attr("columns") = labels;
  // Spark's summary returns its values as text; astype turns them into float64 so the kernel can
  // read them.
  py::object table = local.attr("set_index")("summary").attr("astype")(c.numpy.attr("float64"));

  py::object contiguous =
      c.numpy.attr("ascontiguousarray")(table.attr("to_numpy")(), c.numpy.attr("float64"));
  // The matrix must have exactly n columns, one per numerical column.
  Matrix<double> values = read_matrix<double>(contiguous, "summary statistics", std::nullopt, n);
  const std::size_t rows = values.rows();
  // With fewer than the eight fixed rows, kCount to kMax would point outside the table.
  if (rows < std::size(kFixedStats)) raise(PyExc_ValueError, "the summary statistics lack rows");
  // The output holds the summary rows unchanged, followed by the kernel's derived rows, each n
  // values wide; with 10 summary rows the derived rows start at row 10.
  py::array_t<double> all({rows + kernel::kDerivedRows.size(), n});
  double* out = all.mutable_data();
  std::copy(values.data(), values.data() + rows * n, out);
  // Each span is one statistic across all n columns of the row-major matrix.
  auto row = [&](std::size_t r) { return std::span<const double>(values.row(r), n); };
  kernel::derived_summary_rows({row(kCount), row(kMin), row(kMax), row(kQ25), row(kQ75)},
                               std::span<double>(out + rows * n, kernel::kDerivedRows.size() * n));

  // The index gains the derived labels in kernel order and keeps the name summary, so lookups by
  // statistic label work on every row.
  py::list index = table.attr("index").attr("tolist")();
  for (const char* label : kernel::kDerivedRows) index.append(label);
  py::object summary = c.pandas.attr("DataFrame")(
      all, py::arg("index") = c.pandas.attr("Index")(index, py::arg("name") = "summary"),
      py::arg("columns") = table.attr("columns"));
  learner_log(c.json.attr("dumps")(summary.attr("to_dict")(py::arg("orient") = "split")));
  return summary;
}

// Adds one bucket column per learnable continuous column of the rule set, each transform wrapping the
// frame the previous one returned.
void add_bucket_columns(py::object self, py::object constraint_set, Bucketing* bucketing) {
  learner_log(py::str("Adding bucketed columns to training data"));
  // Taken once before any transform, so each record below pairs the bucketed frame with the
  // caller's frame, not with an intermediate one.
  py::object given = frame_before_bucketing(self);
  for (py::handle item : constraint_set.attr("columns").attr("items")()) {
    py::object name = item[py::int_(0)];
    py::object column = item[py::int_(1)];
    // Categorical-side columns, sparse columns and skipped columns get no bucket column.
    if (is_categorical_side(column.attr("dtype"))) continue;
    if (truthy(column.attr("sparse")) || truthy(column.attr("skip_learning"))) continue;

    py::handle bucketizer = cached_attr("pyspark.ml.feature", "Bucketizer");
    py::str bucket_col = py::str("{}_buckets").format(name);
    py::object splits = column.attr("splits");
    py::object frame = self.attr("training_data");
    std::string text = py::str(name);
    if (text.find('.') == std::string::npos && text.find('`') == std::string::npos) {
      // With handleInvalid set to keep, Spark's Bucketizer puts NaN values into an extra bucket
      // index instead of failing the job.
      frame = bucketizer(py::arg("splits") = splits, py::arg("inputCol") = name,
                         py::arg("outputCol") = bucket_col, py::arg("handleInvalid") = "keep")
                  .attr("transform")(frame);
    } else {
      // The transformer looks its input up as a column path, where a dot separates nested fields; a
      // copy under a plain name is bucketized instead and dropped again.
      py::list present = frame.attr("columns");
      // Underscores are appended until the name is free: if the frame already has _bucket_input,
      // the copy is named _bucket_input_.
      std::string plain = "_bucket_input";
      while (contains(present, py::str(plain))) plain += "_";
      frame = frame.attr("withColumn")(plain, spark_col(name));
      frame = bucketizer(py::arg("splits") = splits, py::arg("inputCol") = plain,
                         py::arg("outputCol") = bucket_col, py::arg("handleInvalid") = "keep")
                  .attr("transform")(frame)
                  .attr("drop")(plain);
    }
    self.attr("training_data") = frame;
    // Updated after each column, so the record always names the latest bucketed frame and
    // frame_before_bucketing still returns the caller's frame.
    self.attr(kBucketedFrom) = py::make_tuple(given, frame);

    // Only the one-pass entry passes a Bucketing to fill; the rule-by-rule entry passes nullptr.
    if (bucketing != nullptr) {
      py::object column_name = column.attr("name");
      // The recorded name is the column's own name attribute, the same key under which its bucket
      // pairs are stored below.
      bucketing->bucket_columns.append(py::str("{}_buckets").format(column_name));
      py::list pairs;
      const std::size_t edges = py::len(splits);
      // Adjacent splits form the buckets: splits [0, 10, 20] give (0, 10) and (10, 20); fewer than
      // two splits give none.
      for (std::size_t k = 0; k + 1 < edges; ++k) {
        pairs.append(py::make_tuple(splits[py::int_(k)], splits[py::int_(k + 1)]));
      }
      bucketing->buckets[column_name] = pairs;
    }
    learner_log(py::str(" - Added column {} buckets transformation.").format(column.attr("name")));
  }
}

}  // namespace

namespace {

// The options of both learning entries, declared once; `user_overrides` defaults to the entry's own list.
Params learning_options(const py::list& default_overrides) {
  // Each entry passes its own default list, which becomes the user_overrides default for every
  // call of that entry.
  return {
      Param("enable_two_col_learner", Arg::truth()),
      Param("categorical_unique_threshold", Arg::real_number().converted()),
      Param("max_distinct_categories", Arg::exact_int()),
      Param("max_ranges_modifier",
            Arg::any("a real number or a mapping of them, checked item by item by the learner")),
      Param("tail_discard_threshold", Arg::real_number().converted()),
      Param("user_overrides", default_overrides, Arg::any("override records, read by check_user_override"))};
}

}  // namespace

// Only conversions happen here, plus the modifier check. The thresholds become Python floats and
// the other options are kept as given. The ranges of the category options are checked later, per
// column, by ColStatsComputer.
LearningOptions read_options(py::object enable_two_col_learner, py::object categorical_unique_threshold,
                             py::object max_distinct_categories, py::object max_ranges_modifier,
                             py::object tail_discard_threshold, py::object user_overrides) {
  LearningOptions o;
  o.enable_two_col_learner = enable_two_col_learner;
  o.categorical_unique_threshold = py::float_(to_real(categorical_unique_threshold));
  o.tail_discard_threshold = py::float_(to_real(tail_discard_threshold));
  // Read per column only after the summary's Spark job: a modifier it could not read is refused now.
  require_ranges_modifier(max_ranges_modifier);
  o.max_distinct_categories = max_distinct_categories;
  o.max_ranges_modifier = max_ranges_modifier;
  o.user_overrides = user_overrides;
  return o;
}

// The shared preparation of both entries, in this order: check the caller's frame and columns,
// read NaN as missing, compute the summary table, create a fresh rule set, count the rows, compute
// every column's statistics and add the bucket columns. It returns the row count. one_pass adds
// start and end log lines and lets the bucket edges be collected into bucketing.
py::object prepare_learning(py::object self, const LearningOptions& options, bool one_pass,
                            Bucketing* bucketing) {
  const State& c = state();
  // Starting from the caller's frame keeps a second call from bucketing a frame that already holds
  // bucket columns.
  py::object given = frame_before_bucketing(self);
  // Each of these would otherwise fail only inside Spark, or after its jobs have run.
  require_spark_frame(given, "training_data");
  require_distinct_names(self.attr("feature_columns"), "feature_columns");
  require_columns(given, self.attr("feature_columns"),
                  {"training data", "a feature column", NameMatch::spark});
  require_callable(self.attr("callback"), "callback");
  py::object learnt_from = nan_as_missing(given, self.attr("feature_columns"));
  self.attr("training_data") = learnt_from;
  // The pair is recorded only when NaN columns were replaced, so a later call can still return to
  // the caller's frame.
  if (!learnt_from.is(given)) self.attr(kBucketedFrom) = py::make_tuple(given, learnt_from);

  // Called by its mangled private name; it summarises the frame with NaN read as missing, so NaN
  // counts as missing in every statistic.
  py::object summary_df = call_method(self, c.compute_summary_df, options.tail_discard_threshold);
  self.attr("summary_df") = summary_df;
  self.attr("callback")(py::arg("status") = "Data Drift: Summary Stats Calculated");

  // Each call builds a new FeatureRuleSet; this code leaves a set returned by an earlier call
  // unchanged.
  py::object constraint_set = c.feature_rule_set();
  self.attr("constraint_set") = constraint_set;
  constraint_set.attr("summary_stats") = summary_df;

  learner_log(py::str("[SPARK-OP] Counting rows in training data."));
  // One Spark job on the frame with NaN read as missing, before any bucket column exists.
  py::object total_rows = self.attr("training_data").attr("count")();
  learner_log(py::str("[SPARK-OP] {} rows in training data.").format(total_rows));
  // No statistic of an empty frame can be learnt from. The error is the arithmetic (overflow) error that
  // typing its first feature column would meet, which callers catch, with a text that says why.
  if (!truthy(total_rows)) {
    // A count of 0 is falsy, so an empty frame stops here, after the summary job but before the
    // column statistics.
    raise(PyExc_OverflowError, py::str("The training data has no rows: there is nothing to learn from."));
  }

  if (one_pass) learner_log(py::str("Computing column statistics: Start, {}.").format(local_time_iso()));
  // The statistics read the rule set, the frame and the summary stored just above, so this order
  // is needed.
  py::object stats = c.col_stats_computer(constraint_set, self.attr("training_data"), summary_df,
                                          self.attr("feature_columns"), self.attr("categorical_columns"),
                                          self.attr("callback"));
  stats.attr("compute_stats")(total_rows, options.categorical_unique_threshold,
                              options.max_distinct_categories, options.max_ranges_modifier,
                              options.tail_discard_threshold);
  if (one_pass) learner_log(py::str("Computing column statistics: Complete, {}.").format(local_time_iso()));

  // Bucketing comes after the statistics because it reads each column's splits, dtype, sparse flag
  // and skip flag from the rule set.
  add_bucket_columns(self, constraint_set, one_pass ? bucketing : nullptr);
  return total_rows;
}

// Records the options, as given or converted, on the rule set's user_inputs and returns the same
// rule set the learner keeps.
py::object finish_learning(py::object self, const LearningOptions& options) {
  py::dict inputs;
  inputs["enable_two_col_learner"] = options.enable_two_col_learner;
  inputs["categorical_unique_threshold"] = options.categorical_unique_threshold;
  inputs["max_distinct_categories"] = options.max_distinct_categories;
  inputs["max_ranges_modifier"] = options.max_ranges_modifier;
  inputs["tail_discard_threshold"] = options.tail_discard_threshold;
  inputs["user_overrides"] = options.user_overrides;
  py::object constraint_set = self.attr("constraint_set");
  constraint_set.attr("user_inputs") = inputs;
  return constraint_set;
}

namespace {

// The rule-by-rule entry: options are read and checked, the shared preparation runs without a
// bucket record, each learning step is built from the learner's current attributes, and the
// options end up on the returned rule set.
py::object learn_constraints(py::object self, py::object enable_two_col_learner,
                             py::object categorical_unique_threshold, py::object max_distinct_categories,
                             py::object max_ranges_modifier, py::object tail_discard_threshold,
                             py::object user_overrides) {
  const State& c = state();
  LearningOptions options =
      read_options(enable_two_col_learner, categorical_unique_threshold, max_distinct_categories,
                   max_ranges_modifier, tail_discard_threshold, user_overrides);
  py::object total_rows = prepare_learning(self, options, false, nullptr);

  // Reads the attributes when called, so each step gets the training_data that add_bucket_columns
  // left, bucket columns included.
  auto step = [&](const py::object& cls) {
    return cls(self.attr("constraint_set"), self.attr("training_data"), self.attr("feature_columns"),
               self.attr("categorical_columns"), self.attr("callback"));
  };
  // Single-column rules are learnt first; two-column rules follow on the same rule set only when
  // the option is truthy.
  step(c.single_col_ctr_learner)
      .attr("learn_constraints")(py::arg("user_overrides") = options.user_overrides);
  if (truthy(options.enable_two_col_learner)) {
    // The two-column step is handed, as keywords, the row count from the preparation and the
    // category maximum.
    step(c.two_col_ctr_learner)
        .attr("learn_constraints")(py::arg("total_rows") = total_rows,
                                   py::arg("max_distinct_categories") = options.max_distinct_categories,
                                   py::arg("user_overrides") = options.user_overrides);
  }
  return finish_learning(self, options);
}

// What help() shows of the class and its entries, one line per fact.
constexpr const char* kLearnerDoc =
    "Learns a FeatureRuleSet of batch rules from a Spark data frame of training rows.\n"
    "\n"
    "Build it with the frame, the feature and categorical column names and a progress callable, then call "
    "learn_constraints (rule by rule: each rule runs its own Spark jobs) or learn_constraints_v2 (one pass "
    "over "
    "the frame's partitions); both take the same options and return a new FeatureRuleSet.\n"
    "A numeric column with at most 5 x round(log2(rows)) distinct values counts as discrete and is learnt as "
    "categories; any other numeric column is continuous and is learnt in buckets.\n"
    "A NaN in a float or double feature column is read as missing, as null is: both entries learn the rules "
    "that the same frame with null in place of NaN gives.\n"
    "A feature column whose every value is missing gets no rule: its column has skip_learning true, count 0 "
    "and the reason that it has no values in the training data. Nor does a continuous column holding inf or "
    "-inf: skip_learning true and the reason that it holds infinite values; the other columns are learnt.\n"
    "After a call the learner keeps the rule set (constraint_set), the summary table (summary_df) and the "
    "frame it learnt from, NaN read as null and with its bucket columns (training_data).";

constexpr const char* kInitDoc =
    "training_data: Spark DataFrame of the training rows; a NaN in a float or double feature column counts "
    "as a missing value.\n"
    "feature_columns: list of the names of the columns to learn from (exactly a list; kept sorted).\n"
    "categorical_columns: list of the feature columns to learn as categories (exactly a list; kept sorted). "
    "A text column must be listed here: every other feature column is learnt as numbers, and one whose Spark "
    "type is no number type (text, truth values, dates) raises ValueError naming it, before any Spark job.\n"
    "callback: progress callable of one argument, called as callback(status=text) and, once per column by "
    "the column statistics, as callback(text); its result is ignored.";

constexpr const char* kOptionsDoc =
    "enable_two_col_learner: when true, also learns grouped-band rules (numeric bands per category) and "
    "rare-pair rules (rare category pairs).\n"
    "categorical_unique_threshold: number in (0, 1); a categorical or discrete column whose distinct values "
    "are "
    "more than this share of the rows is not learnt.\n"
    "max_distinct_categories: int above 0; a categorical or discrete column with more distinct values is not "
    "learnt, and a pair of them only when their distinct counts multiply to at most this.\n"
    "max_ranges_modifier: number that scales the bucket limit of every continuous column (100 x modifier, "
    "rounded, at least 1), or a mapping from column name to such a number, whose key \"default\" (else "
    "1.0) covers the columns it does not name. A column needing more buckets has its tails cut, and is not "
    "learnt if it still needs more.\n"
    "tail_discard_threshold: share of rows (0 to 0.5) cut off each end of a continuous column that needs "
    "more buckets than its limit. Of a cut tail, value-band rules pass the values within w of its tail "
    "bucket's lower edge, w being the narrowest gap between the lower bucket edges the rule stores (the "
    "bucket width, or the lower tail's width when that is narrower), or the whole lower tail when it lies "
    "close to the band; they flag the rest, training's own too. A lower tail narrower than a bucket makes "
    "every bucket pass only its first w: with fewer than about ten buckets between the tails these spans no "
    "longer join, and values inside buckets that held training rows are flagged as well.\n"
    "user_overrides: list of mappings {\"columns\": [names], \"constraint_kind\": kind value (optional), "
    "\"learn_distribution_constraint\": bool, \"learn_range_constraint\": bool}; the last one naming exactly "
    "a "
    "rule's columns decides whether its label-share or rare-pair rule (distribution) and its value-band or "
    "grouped-band rule (range) are learnt; both default to true.\n"
    "Returns the rule set, also kept as constraint_set; its user_inputs records these options.\n"
    "Raises TypeError naming the option for a threshold or max_ranges_modifier (or one of its mapping's "
    "values) that is no number, a number's text included, or a max_distinct_categories that is not exactly "
    "an int; KeyError for a feature column the frame lacks, naming it and the columns the frame holds; "
    "ValueError for a threshold out of its range or a feature column that is neither of a number type nor "
    "listed in categorical_columns; OverflowError (an ArithmeticError) for a frame without rows. The "
    "TypeErrors and the KeyError come before any Spark job, as do these ValueErrors naming the option: a "
    "threshold of NaN, a max_ranges_modifier (or one of its mapping's values) that is NaN, infinite or so "
    "large that its bucket limit passes 2**63 - 1, and a max_distinct_categories beyond 64 bits; "
    "enable_two_col_learner given as anything but True, False, a number or None (a text, a set, a list) "
    "raises TypeError naming it. Errors of Spark and of the callback pass through.";

// Ends with a blank line because kOptionsDoc is appended to it to form the method's docstring.
constexpr const char* kLearnDoc =
    "Learns a new FeatureRuleSet rule by rule: summary table, column statistics, bucket columns, then "
    "label-share and value-band rules and, with enable_two_col_learner, grouped-band and rare-pair rules, "
    "each "
    "rule with its own Spark jobs.\n"
    "\n";

constexpr const char* kLearnOnePassDoc =
    "Learns a new FeatureRuleSet in one pass: the preparation of learn_constraints, then one JointRuleMiner "
    "pass over the frame's partitions whose counts become label-share, value-band and, with "
    "enable_two_col_learner, grouped-band and rare-pair rules (grouped bands only for categories holding 2 % "
    "of their column's rows). user_overrides are recorded in user_inputs but not applied.\n"
    "\n";

}  // namespace

void register_feature_rule_learner(py::module_& m) {
  State& c = state();
  // The omitted overrides are one list, shared by every call that leaves them out.
  py::list default_overrides;
  ClassBuilder builder(m, "FeatureRuleLearner", kLearnerDoc);
  // Stored before prepare_learning can run, because prepare_learning calls compute_summary_df
  // through this mangled name.
  c.compute_summary_df = interned(builder.mangled("compute_summary_df").c_str());
  builder
      .def("__init__",
           {Param("training_data", Arg::any("a Spark frame, checked with its columns when learning starts")),
            Param("feature_columns", Arg::exact_list()), Param("categorical_columns", Arg::exact_list()),
            Param("callback", Arg::any("a callable, checked when learning starts"))},
           &init, kInitDoc)
      .def_private("compute_summary_df",
                   {Param("tail_discard_threshold", py::float_(0.01), Arg::real_number())},
                   &compute_summary_df,
                   "Summary statistics of the numerical columns (one Spark job) with the derived rows width, "
                   "iqr, bin_width, bins and expected.")
      .def("learn_constraints", learning_options(default_overrides), &learn_constraints,
           (std::string(kLearnDoc) + kOptionsDoc).c_str());
  // The one-pass entry has an omitted-overrides list of its own.
  py::list v2_default_overrides;
  builder.def("learn_constraints_v2", learning_options(v2_default_overrides), &learn_constraints_v2,
              (std::string(kLearnOnePassDoc) + kOptionsDoc).c_str());
  py::object cls = builder.cls();
  annotate(cls, "__init__", {{"feature_columns", "list"}, {"categorical_columns", "list"}});
  annotate(cls, "learn_constraints",
           {{"enable_two_col_learner", "bool"},
            {"categorical_unique_threshold", "float"},
            {"max_distinct_categories", "int"},
            {"max_ranges_modifier", "Union[float, dict]"},
            {"tail_discard_threshold", "float"}});
  annotate(cls, "learn_constraints_v2",
           {{"enable_two_col_learner", "bool"},
            {"categorical_unique_threshold", "float"},
            {"max_distinct_categories", "int"},
            {"max_ranges_modifier", "Union[float, dict]"},
            {"tail_discard_threshold", "float"}});
  // Kept in state for the classes that derive from it; learning_step_class and ColStatsComputer
  // read it, so this registration must run before theirs.
  c.feature_rule_learner = cls;
}

}  // namespace orvik::bind::batch::learner
