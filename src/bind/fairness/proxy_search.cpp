// Proxy search: a correlation model predicts the protected attribute from the model's features, and
// the features whose coefficient shares stand out become the proxies.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/fairness/fairness.hpp"
#include "bind/fairness_forms.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/spark_column.hpp"
#include "core/fairness/proxy_selection.hpp"

namespace orvik::bind::fairness {

namespace {

// What the proxy search resolves while proxy_finder loads; the module itself serves the thresholds,
// which callers may replace and which are therefore read at every use.
struct State {
  py::module_ module;
  py::object logger, statistics, constants, date_util;
  py::object sum;  // builtins.sum
  // Spark names of the guarded imports; null when the import failed.
  py::object string_indexer, vector_assembler, standard_scaler, pipeline, logistic_regression,
      linear_regression, functions;
};
State& state() { return module_state<State>(); }

using orvik::fairness::ProxyThresholds;
using orvik::fairness::select_proxies;

// A quality measure that cannot be read as a number (absent, or NaN from an empty test split) tells
// nothing about the model, so the gate treats it as failed.
bool measure_missing(py::handle value) {
  if (value.is_none()) return true;
  double d = to_real(value);
  return std::isnan(d);
}

bool quality_gate_fails(const State& st, py::handle details) {
  const py::object& constants = st.constants;
  py::object model_type = details.attr("get")("model_type");
  if (model_type.equal(constants.attr("CLASSIFICATION_MODEL_TYPE"))) {
    py::object accuracy = details.attr("get")("accuracy");
    if (measure_missing(accuracy)) return true;
    if (accuracy < patchable(st.module, "MODEL_ACCURACY_THRESHOLD")) return true;
  }
  if (model_type.equal(constants.attr("REGRESSION_MODEL_TYPE"))) {
    py::object error = details.attr("get")("normalized_rmse");
    if (measure_missing(error)) return true;
    if (error > py::int_(1)) return true;
  }
  return false;
}

// The columns the correlation model weighs, each once: the categorical features and the other
// features.
py::list model_candidates(py::handle features, py::handle categorical_features) {
  py::list out;
  for (py::handle list : {categorical_features, features}) {
    for (py::handle name : list) {
      if (!contains(out, name)) out.append(name);
    }
  }
  return out;
}

// Whether `name` reads the column `column` in Spark: the same name, or, for texts, one that differs only in
// letter case, which Spark resolves to the same column (the rule the column check applies).
bool names_spark_column(py::handle name, py::handle column) {
  if (compare_true(name, column, Py_EQ)) return true;
  return PyUnicode_Check(name.ptr()) && PyUnicode_Check(column.ptr()) &&
         compare_true(name.attr("lower")(), column.attr("lower")(), Py_EQ);
}

// The names of `names` other than those that read the column `excluded`, in order.
py::list without(py::handle names, py::handle excluded) {
  py::list out;
  for (py::handle name : names) {
    if (!names_spark_column(name, excluded)) out.append(name);
  }
  return out;
}

// Each of the model's lists is exactly a list of names, as the model building takes them: a text would be
// read letter by letter, and a missing or other list would fail only after the start line, under the model
// building's own argument names.
void require_model_list(py::handle value, const char* key) {
  require_column_list(value, key);
  require_list(value, key);
}

py::object find_correlated_attributes(const State& st, py::object cls, py::object training_data,
                                      py::object model_details, py::object protected_attribute) {
  fairness_forms::hold(model_details, fairness_forms::model_details_form(), "model details", "model_details");
  py::object features = model_details.attr("get")("feature_columns");
  py::object categorical_features = model_details.attr("get")("categorical_columns");
  // Said before the search starts, as is a column the frame lacks, which would reach Spark's plan.
  require_model_list(features, "model_details[\"feature_columns\"]");
  require_model_list(categorical_features, "model_details[\"categorical_columns\"]");
  require_columns(
      training_data, features,
      {"training data", "a feature column of model_details[\"feature_columns\"]", NameMatch::spark});
  require_columns(
      training_data, categorical_features,
      {"training data", "a categorical column of model_details[\"categorical_columns\"]", NameMatch::spark});
  require_columns(training_data, py::make_tuple(protected_attribute),
                  {"training data", "the protected attribute", NameMatch::spark});
  require_real_thresholds(st.module, "proxy_finder",
                          {"MODEL_ACCURACY_THRESHOLD", "CORRELATION_COEFFICIENT_THRESHOLD",
                           "CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD"});
  const py::object& logger = st.logger;
  logger.attr("info")(py::str("Identifying correlated attributes for {}").format(protected_attribute));
  py::object start = now_millis(st.date_util);
  py::list result;

  // Models often use the protected attribute as a feature; fit from itself it would be its own proxy and
  // take the weight the other features share.
  features = without(features, protected_attribute);
  categorical_features = without(categorical_features, protected_attribute);
  py::list selected_cols;
  for (py::handle name : features) selected_cols.append(name);
  selected_cols.append(protected_attribute);
  py::object data = training_data.attr("select")(quoted_columns(selected_cols));
  // Fewer than two candidates can never give a proxy list; say so before Spark fits any model.
  require_two_candidates(model_candidates(features, categorical_features), protected_attribute,
                         "model_details \"feature_columns\" and \"categorical_columns\" other than the "
                         "protected attribute",
                         "");

  py::object details = cls.attr("build_correlation_identification_model")(
      data, features, categorical_features, protected_attribute);
  if (quality_gate_fails(st, details)) {
    logger.attr("info")(
        py::str("The quality of the generated correlation identification model is below threshold. "
                "Hence returning empty correlations for the protected attribute {}")
            .format(protected_attribute));
    return result;
  }

  py::list magnitudes;
  for (py::handle c : details.attr("get")("feature_coefficients")) {
    py::object a = owned(PyNumber_Absolute(c.ptr()));
    magnitudes.append(a);
  }
  py::object total = state().sum(magnitudes);
  py::str no_proxy_line =
      py::str("There are no correlated attributes for protected attribute '{}'").format(protected_attribute);
  const char* time_line =
      "Time taken to find correlated attributes for the protected attribute {} is {} seconds.";
  // When the regularised fit drops every feature no attribute explains the protected one at all.
  if (!magnitudes.empty() && total.equal(py::int_(0))) {
    logger.attr("info")(no_proxy_line);
    log_elapsed(st.date_util, logger, time_line, {protected_attribute}, start);
    return result;
  }

  py::list coefficients;
  std::vector<double> shares;
  for (py::handle a : magnitudes) {
    py::object q = owned(PyNumber_TrueDivide(py::float_(to_real(a)).ptr(), total.ptr()));
    py::object share = py_round(q, 4);
    coefficients.append(share);
    shares.push_back(to_real(share));
  }
  const py::object& statistics = st.statistics;
  py::object coef_mean = statistics.attr("mean")(coefficients);
  py::object coef_stddev = statistics.attr("stdev")(coefficients);
  py::object tau = coef_mean > coef_stddev ? coef_mean - coef_stddev : coef_mean + coef_stddev;

  py::list names(details.attr("get")("training_features"));
  if (py::len(names) != shares.size()) {
    raise(PyExc_ValueError, py::str("the correlation model gives {} coefficients for {} training features")
                                .format(shares.size(), py::len(names)));
  }
  ProxyThresholds limits{to_real(patchable(st.module, "CORRELATION_COEFFICIENT_THRESHOLD")),
                         to_real(patchable(st.module, "CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD"))};
  for (std::size_t i : select_proxies(shares, to_real(tau), limits)) {
    py::dict entry;
    entry["feature"] = names[i];
    entry["correlation_value"] = coefficients[i];
    result.append(entry);
  }
  if (result.empty()) logger.attr("info")(no_proxy_line);
  log_elapsed(st.date_util, logger, time_line, {protected_attribute}, start);
  return result;
}

// Spark's indexers refuse truth-valued columns, and its ML stages read a dotted name as a nested
// field; the model therefore works on a copy whose columns carry plain positional names, with the
// truth-valued ones that get indexed turned into text.
struct WorkingFrame {
  py::object frame;
  py::dict alias;  // column name -> working name
};

WorkingFrame working_frame(py::handle data, const py::list& used, const py::dict& types,
                           const py::list& indexed) {
  WorkingFrame w;
  py::list columns;
  for (py::handle name : used) {
    if (w.alias.contains(name)) continue;
    py::str working("_c" + std::to_string(py::len(w.alias)));
    w.alias[name] = working;
    py::object column = spark_col(name);
    bool cast =
        types.contains(name) && py::object(types[name]).equal(py::str("boolean")) && contains(indexed, name);
    if (cast) column = column.attr("cast")("string");
    columns.append(column.attr("alias")(working));
  }
  w.frame = data.attr("select")(columns);
  return w;
}

// The vector assembler takes numbers and truth values only; a text feature that no indexer turns into
// numbers would be refused with a JVM trace that names only its working column. The schema tells, so
// this is said before any Spark job runs.
void refuse_text_features(const py::dict& types, const py::list& numerical) {
  py::list texts;
  for (py::handle name : numerical) {
    if (types.contains(name) && py::object(types[name]).equal(py::str("string"))) texts.append(name);
  }
  if (texts.empty()) return;
  const bool one = py::len(texts) == 1;
  raise(PyExc_ValueError, std::string(one ? "The feature column " : "The feature columns ") +
                              listed_reprs(texts, 10) + (one ? " holds" : " hold") +
                              " text (Spark type string) but " + (one ? "is" : "are") +
                              " not listed as categorical, and the correlation model reads the other "
                              "features as numbers. List " +
                              (one ? "it" : "them") + " among the categorical columns, or convert " +
                              (one ? "it" : "them") + " to numbers first.");
}

// Spark's indexers and vector assembler refuse a null (or NaN) with a JVM trace that names only a
// working column, and its scaler refuses a frame with no rows with a trace about its summarizer; an
// infinite number is refused with a trace as well, and only while the model is fit, after Spark jobs have
// run. One aggregation over the used columns, which counts the rows as well, names the caller's columns
// before any stage is fit. Columns the frame lacks were named before.
void refuse_unusable_rows(const State& st, const py::object& data, const py::dict& types,
                          const py::list& used, py::handle label_column) {
  py::object F = bound_name(st.functions, "F");
  const py::list infinities = both_infinities();
  // Per counted column: the positions of its counts of missing and of infinite values in the aggregation
  // (no infinite count for a column whose type holds no real numbers).
  struct Counted {
    py::object name;
    std::size_t missing;
    std::optional<std::size_t> infinite;
  };
  std::vector<Counted> counted;
  py::list names, counts;
  for (py::handle name : used) {
    if (!types.contains(name) || contains(names, name)) continue;
    names.append(name);
    py::object column = spark_col(name);
    py::object missing = column.attr("isNull")();
    py::object type = types[name];
    const bool real = type.equal(py::str("double")) || type.equal(py::str("float"));
    if (real) missing = missing.attr("__or__")(F.attr("isnan")(column));
    Counted c{py::reinterpret_borrow<py::object>(name), py::len(counts), std::nullopt};
    counts.append(F.attr("count")(F.attr("when")(missing, 1)));
    if (real) {
      c.infinite = py::len(counts);
      counts.append(F.attr("count")(F.attr("when")(column.attr("isin")(infinities), 1)));
    }
    counted.push_back(std::move(c));
  }
  if (counts.empty()) return;
  const std::size_t rows_at = py::len(counts);
  counts.append(F.attr("count")(F.attr("lit")(1)));
  py::object row = data.attr("agg")(*counts).attr("first")();
  if (to_int64(row[py::int_(rows_at)]) == 0) refuse_no_rows(label_column, "data frame");
  // Missing values are named first; infinite ones once no value is missing.
  for (bool infinite : {false, true}) {
    py::list candidates;
    bool protected_hit = false;
    for (const Counted& c : counted) {
      std::optional<std::size_t> at = infinite ? c.infinite : c.missing;
      if (!at || to_int64(row[py::int_(*at)]) == 0) continue;
      if (c.name.equal(label_column)) {
        protected_hit = true;
      } else {
        candidates.append(c.name);
      }
    }
    if (candidates.empty() && !protected_hit) continue;
    if (infinite) refuse_infinite_values(candidates, label_column, protected_hit);
    refuse_missing_values(candidates, label_column, protected_hit);
  }
}

py::object build_model(const State& st, py::object cls, py::object data, py::object features,
                       py::object categorical_features, py::object label_column) {
  require_columns(data, features, {"data frame", "a feature column", NameMatch::spark});
  require_columns(data, categorical_features,
                  {"data frame", "a categorical feature column", NameMatch::spark});
  require_columns(data, py::make_tuple(label_column), {"data frame", "the label column", NameMatch::spark});
  py::object start = now_millis(st.date_util);
  const py::object& logger = st.logger;
  logger.attr("info")(
      py::str("Started building correlation identification model for the protected attribute {}")
          .format(label_column));
  py::dict details;
  py::list stages;

  // The label is never its own predictor, whatever lists hold it.
  categorical_features = without(categorical_features, label_column);
  py::dict types = column_types(data);
  bool categorical_label = is_categorical_type(types, label_column);
  const py::object& constants = st.constants;
  py::object model_type = categorical_label ? constants.attr("CLASSIFICATION_MODEL_TYPE")
                                            : constants.attr("REGRESSION_MODEL_TYPE");

  // Numerical features keep the order the caller gave them.
  py::list numerical;
  for (py::handle f : features) {
    if (contains(categorical_features, f) || names_spark_column(f, label_column)) continue;
    if (contains(numerical, f)) continue;
    numerical.append(f);
  }
  py::list used, indexed;
  for (py::handle c : categorical_features) {
    used.append(c);
    indexed.append(c);
  }
  for (py::handle n : numerical) used.append(n);
  used.append(label_column);
  if (categorical_label) indexed.append(label_column);
  refuse_text_features(types, numerical);
  refuse_unusable_rows(st, data, types, used, label_column);
  WorkingFrame work = working_frame(data, used, types, indexed);

  py::object string_indexer = bound_name(st.string_indexer, "StringIndexer");
  py::list assembler_inputs;
  for (py::handle c : categorical_features) {
    py::str index_col(std::string(py::str(work.alias[c])) + "Index");
    stages.append(string_indexer(py::arg("inputCol") = work.alias[c], py::arg("outputCol") = index_col));
    assembler_inputs.append(index_col);
  }
  py::object prediction_column = work.alias[label_column];
  if (categorical_label) {
    prediction_column = py::str("encoded_label");
    stages.append(string_indexer(py::arg("inputCol") = work.alias[label_column],
                                 py::arg("outputCol") = prediction_column));
  }
  details["model_type"] = model_type;
  for (py::handle n : numerical) assembler_inputs.append(work.alias[n]);
  stages.append(bound_name(st.vector_assembler, "VectorAssembler")(
      py::arg("inputCols") = assembler_inputs, py::arg("outputCol") = "vectorized_features"));
  stages.append(bound_name(st.standard_scaler, "StandardScaler")(py::arg("inputCol") = "vectorized_features",
                                                                 py::arg("outputCol") = "features"));
  py::object pipeline = bound_name(st.pipeline, "Pipeline")(py::arg("stages") = stages);
  py::object transformed = pipeline.attr("fit")(work.frame).attr("transform")(work.frame);

  py::list weights;
  weights.append(0.8);
  weights.append(0.2);
  py::object coefficient_list;
  if (py::object(constants.attr("CLASSIFICATION_MODEL_TYPE")).equal(model_type)) {
    logger.attr("info")(py::str("Building logistic regression model to identify correlated attributes for {}")
                            .format(label_column));
    py::object lr = bound_name(st.logistic_regression, "LogisticRegression")(
        py::arg("featuresCol") = "features", py::arg("labelCol") = prediction_column,
        py::arg("regParam") = 0.01);
    py::list split = transformed.attr("select")("features", prediction_column).attr("randomSplit")(weights);
    py::object model = lr.attr("fit")(split[0]);
    details["accuracy"] = model.attr("evaluate")(split[1]).attr("accuracy");
    py::object matrix = model.attr("coefficientMatrix").attr("toArray")();
    coefficient_list = cls.attr("get_aggregate_coefficients")(matrix);
  } else {
    logger.attr("info")(py::str("Building linear regression model to identify correlated attributes for {}")
                            .format(label_column));
    py::object lr = bound_name(st.linear_regression, "LinearRegression")(
        py::arg("featuresCol") = "features", py::arg("labelCol") = prediction_column,
        py::arg("regParam") = 0.3, py::arg("elasticNetParam") = 0.8);
    py::list split = transformed.attr("select")("features", prediction_column).attr("randomSplit")(weights);
    py::object model = lr.attr("fit")(split[0]);
    py::object F = bound_name(st.functions, "F");
    py::object stats =
        split[1]
            .attr("agg")(F.attr("count")(F.attr("lit")(1)), F.attr("stddev")(spark_col(prediction_column)))
            .attr("first")();
    // No test rows (or a single one, whose sample deviation is null) leave the error unmeasured.
    py::object normalized = py::float_(std::nan(""));
    if (py::int_(stats[py::int_(0)]) > py::int_(0) && !stats[py::int_(1)].is_none()) {
      py::object rmse = model.attr("evaluate")(split[1]).attr("rootMeanSquaredError");
      py::object std_dev = stats[py::int_(1)];
      if (std_dev.not_equal(py::int_(0))) {
        py::object q = owned(PyNumber_TrueDivide(rmse.ptr(), std_dev.ptr()));
        normalized = q;
      } else {
        normalized = py::int_(0);
      }
    }
    details["normalized_rmse"] = normalized;
    coefficient_list = model.attr("coefficients");
  }
  py::list training_features;
  for (py::handle c : categorical_features) training_features.append(c);
  for (py::handle n : numerical) training_features.append(n);
  details["training_features"] = training_features;
  details["feature_coefficients"] = coefficient_list;
  log_elapsed(
      st.date_util, logger,
      "Time taken to build correlation identification model for the protected attribute {} is {} seconds.",
      {label_column}, start);
  return details;
}

py::list aggregate_coefficients(py::object coefficient_matrix) {
  py::list rows;
  for (py::handle row : coefficient_matrix) rows.append(row);
  if (rows.empty()) raise(PyExc_ValueError, py::str("the coefficient matrix has no rows"));
  std::size_t width = py::len(rows[0]);
  py::list totals;
  for (std::size_t i = 0; i < width; ++i) totals.append(py::int_(0));
  for (py::handle row : rows) {
    std::size_t i = 0;
    for (py::handle value : row) {
      if (i >= width) {
        raise(
            PyExc_ValueError,
            py::str("every row of the coefficient matrix must have at most {} entries, as the first row has")
                .format(width));
      }
      py::object a = owned(PyNumber_Absolute(value.ptr()));
      py::object magnitude = a;
      py::object sum = owned(PyNumber_Add(totals[i].ptr(), magnitude.ptr()));
      totals[i] = sum;
      ++i;
    }
  }
  return totals;
}

}  // namespace

void load_proxy_finder_names(py::module_& m) {
  // Spark may be absent where the module is only imported; the first operation that needs it then
  // fails on the missing name.
  guarded_imports(m, {{"pyspark.ml.classification", "LogisticRegression", "LogisticRegression"},
                      {"pyspark.ml.feature", "StringIndexer", "StringIndexer"},
                      {"pyspark.ml.feature", "VectorAssembler", "VectorAssembler"},
                      {"pyspark.ml.feature", "StandardScaler", "StandardScaler"},
                      {"pyspark.ml.feature", "QuantileDiscretizer", "QuantileDiscretizer"},
                      {"pyspark.ml.regression", "LinearRegression", "LinearRegression"},
                      {"pyspark.ml", "Pipeline", "Pipeline"},
                      {"pyspark.sql.functions", nullptr, "F"}});
  m.attr("logging") = py::module_::import("logging");
  m.attr("statistics") = py::module_::import("statistics");
  m.attr("itemgetter") = py::module_::import("operator").attr("itemgetter");
  m.attr("constants") = py::module_::import("orvik_dralk_utils.fairness.batch.utils.constants");
  m.attr("DateUtil") =
      py::module_::import("orvik_dralk_utils.fairness.batch.utils.date_util").attr("DateUtil");
  m.attr("SQLUtils") =
      py::module_::import("orvik_dralk_utils.fairness.batch.utils.sql_utils").attr("SQLUtils");
  m.attr("logger") = module_logger(m);
}

void register_proxy_finder_thresholds(py::module_& m) {
  m.attr("MODEL_ACCURACY_THRESHOLD") = 0.75;
  m.attr("CORRELATION_COEFFICIENT_THRESHOLD") = 0.15;
  m.attr("CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD") = 0.6;
  m.attr("BINS_COUNT") = 10;
}

void register_proxy_finder(py::module_& m) {
  State& st = state();
  st.module = m;
  st.logger = m.attr("logger");
  st.statistics = m.attr("statistics");
  st.constants = m.attr("constants");
  st.date_util = m.attr("DateUtil");
  st.sum = py::module_::import("builtins").attr("sum");
  st.string_indexer = loaded(m, "StringIndexer");
  st.vector_assembler = loaded(m, "VectorAssembler");
  st.standard_scaler = loaded(m, "StandardScaler");
  st.pipeline = loaded(m, "Pipeline");
  st.logistic_regression = loaded(m, "LogisticRegression");
  st.linear_regression = loaded(m, "LinearRegression");
  st.functions = loaded(m, "F");
  ClassBuilder(
      m, "ProxyFinder",
      "Class for correlation identification utilities\n"
      "\n"
      "Proxy list: [{\"feature\": column name, \"correlation_value\": share}], strongest first, at "
      "most five.\n"
      "\"correlation_value\" is the feature's share of the absolute model weights of all features, "
      "rounded to 4 places; it is not a correlation. For a classification model a feature's weight is the "
      "sum of its absolute coefficients over the rows of the coefficient matrix: one row per class when the "
      "protected attribute has three or more classes, a single row for two.\n"
      "Quality gate: a classification model whose test accuracy is below MODEL_ACCURACY_THRESHOLD, or "
      "a regression model whose normalized_rmse is above 1, gives an empty proxy list; so does a "
      "quality figure that is missing or NaN.\n"
      "The model's training and test rows are split at random (0.8 / 0.2) without a seed, so a proxy "
      "near CORRELATION_COEFFICIENT_THRESHOLD can come and go between runs.\n"
      "Selection: the shares above mean - stdev (mean + stdev when the mean is not above the stdev); "
      "of their five largest, those of at least CORRELATION_COEFFICIENT_THRESHOLD; when none is, the "
      "leading ones until their sum reaches CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD, or none "
      "when all five fall short.\n"
      "For a number-valued protected attribute the correlation model is a penalised linear regression "
      "(regParam 0.3, elasticNetParam 0.8), which can set the weights of weaker proxies to zero: such a "
      "proxy is not found, and the stronger ones take its share.\n"
      "The thresholds are read from this module at every search.\n"
      "A frame of another kind (a pandas frame, None) where a Spark frame goes raises TypeError naming the "
      "argument, the kind it takes and the kind given, and a column name the frame holds twice ValueError "
      "naming it, before any Spark job.")
      .def_classmethod(
          "find_correlated_attributes",
          {Param("training_data", Arg::spark_frame()), Param("model_details", Arg::exact_dict()),
           Param("protected_attribute", Arg::exact_str())},
          [](py::object cls, py::object training_data, py::object model_details,
             py::object protected_attribute) {
            return find_correlated_attributes(state(), cls, training_data, model_details,
                                              protected_attribute);
          },
          "The proxy list of a protected attribute (see the class).\n"
          "\n"
          "training_data: Spark frame with the model's feature columns and the protected attribute.\n"
          "model_details: dict with \"feature_columns\" (list of the model's feature column names) and "
          "\"categorical_columns\" (list of the categorical ones among them; a key spelt near either raises "
          "ValueError naming both); the protected attribute, when "
          "they hold it, is left out of both, since a proxy is another attribute: so is a name that differs "
          "from it only in letter case (\"SEX\" for \"sex\"), which Spark reads as the same column.\n"
          "protected_attribute: the protected attribute's column name; the correlation model's label.\n"
          "A \"feature_columns\" or \"categorical_columns\" that is not a list (a text, None, a tuple) "
          "raises "
          "TypeError naming the key; a column that training_data lacks, a feature, categorical column or the "
          "protected attribute, raises "
          "KeyError naming it and the columns held; a threshold of this module given as text raises "
          "TypeError "
          "naming it: each before the search starts.\n"
          "A missing value (null, or NaN in a float or double column) in a feature or in the protected "
          "attribute raises ValueError naming the columns; so does an infinite one (inf or -inf) in a "
          "float or double column, a frame with no rows, and a text feature that \"categorical_columns\" "
          "does not list.\n"
          "The search needs at least two candidate columns (feature and categorical columns together, the "
          "protected attribute left out): none "
          "raises ValueError and one statistics.StatisticsError naming it, before any model is fit.\n"
          "Returns the proxy list; empty when the quality gate fails or no feature stands out.")
      .def_classmethod(
          "build_correlation_identification_model",
          {Param("data", Arg::spark_frame()), Param("features", Arg::exact_list()),
           Param("categorical_features", Arg::exact_list()), Param("label_column", Arg::exact_str())},
          [](py::object cls, py::object data, py::object features, py::object categorical_features,
             py::object label_column) {
            return build_model(state(), cls, data, features, categorical_features, label_column);
          },
          "Trains the correlation model on the scaled features: a logistic regression for a text or "
          "truth-valued label, else a penalised linear regression (regParam 0.3, elasticNetParam 0.8, an "
          "elastic-net penalty that is mostly L1). The penalty can set the weights of weaker features to "
          "zero, where a least-squares fit would give them a share.\n"
          "\n"
          "data: Spark frame with the feature columns and the label column.\n"
          "features: list of the feature column names.\n"
          "categorical_features: list of the feature column names indexed as categories.\n"
          "label_column: the label's column name; left out of the features when either list holds it, also "
          "in another letter case (which Spark reads as the same column).\n"
          "A column that data lacks raises KeyError naming it, what it was for and the columns held, before "
          "any Spark job.\n"
          "The rows are split at random into training and test rows (0.8 / 0.2), without a seed.\n"
          "A missing value (null, or NaN in a float or double column) in a used feature or in the label "
          "raises ValueError naming the columns, before any stage is fit: fill them or drop those rows "
          "first. So does an infinite one (inf or -inf) in a float or double column, and a frame with no "
          "rows.\n"
          "A text feature that categorical_features does not list raises ValueError naming it, before "
          "any Spark job.\n"
          "Returns {\"model_type\": constants.CLASSIFICATION_MODEL_TYPE or REGRESSION_MODEL_TYPE, "
          "\"accuracy\" (classification) or \"normalized_rmse\" (regression: test RMSE / the label's test "
          "standard deviation), \"training_features\", \"feature_coefficients\" (one per training "
          "feature)}.")
      .def_classmethod(
          "get_aggregate_coefficients",
          {Param("coefficient_matrix", Arg::any("the fitted model's coefficient rows, read row by row"))},
          &aggregate_coefficients,
          "Per feature, the sum over the matrix rows of the absolute coefficients.\n"
          "\n"
          "coefficient_matrix: rows of coefficients, one per class, none longer than the first.");
}

}  // namespace orvik::bind::fairness
