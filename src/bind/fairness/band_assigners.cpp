// Majority/minority mapping: how each protected group's rows spread over the values or quantile
// buckets of every correlated attribute.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/fairness/fairness.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/spark_column.hpp"
#include "core/fairness/value_bins.hpp"

namespace orvik::bind::fairness {

namespace {

// What the mapping resolves while proxy_finder loads; the module itself serves BINS_COUNT, which
// callers may replace and which is therefore read at every use.
struct State {
  py::module_ module;
  py::object logger, logging, date_util, sql_utils;
  // Spark names of the guarded imports; null when the import failed.
  py::object functions, quantile_discretizer;
};
State& state() { return module_state<State>(); }

using orvik::fairness::order_by_weight;

constexpr std::size_t kMaxCategoricalValues = 10;
// The attribute is read under this plain name by the ML stages, which take a dotted name for a field
// of a nested column.
constexpr const char* kValueColumn = "value";

// A list of groups exactly as the mapping of the groups takes it; a text would be read letter by letter.
void require_group_list(py::handle groups, const char* key) {
  require_value_list(groups, key, "groups");
  require_list(groups, key);
}

py::object find_correlated_maj_min(const State& st, py::object cls, py::object training_data,
                                   py::object details, py::object correlated_attributes) {
  py::object protected_attribute = details.attr("get")("feature");
  py::object majority = details.attr("get")("majority");
  py::object minority = details.attr("get")("minority");
  // Checked under the caller's keys before any work: the mapping of each group list would name its own
  // argument, and a missing attribute would reach Spark's plan.
  require_str(protected_attribute, "protected_attribute_details[\"feature\"]");
  require_group_list(majority, "protected_attribute_details[\"majority\"]");
  require_group_list(minority, "protected_attribute_details[\"minority\"]");
  // A column the frame lacks would reach Spark's plan, which names it only inside a trace.
  require_columns(training_data, py::make_tuple(protected_attribute),
                  {"training data", "the protected attribute (protected_attribute_details[\"feature\"])",
                   NameMatch::spark});
  require_columns(training_data, correlated_attributes,
                  {"training data", "a correlated attribute", NameMatch::spark});
  py::object start = now_millis(st.date_util);
  st.logging.attr("info")(
      py::str("Started finding correlated majority/minority for the protected attribute {}")
          .format(protected_attribute));
  py::list selected;
  selected.append(protected_attribute);
  for (py::handle a : correlated_attributes) selected.append(a);
  py::object data = training_data.attr("select")(quoted_columns(selected));

  py::list categorical;
  for (auto item : column_types(data)) {
    py::object type = py::reinterpret_borrow<py::object>(item.second);
    if (type.equal(py::str("string")) || type.equal(py::str("boolean"))) categorical.append(item.first);
  }
  py::object majority_mapping = cls.attr("find_maj_min_mapping")(data, protected_attribute, majority,
                                                                 correlated_attributes, categorical);
  py::object minority_mapping = cls.attr("find_maj_min_mapping")(data, protected_attribute, minority,
                                                                 correlated_attributes, categorical);
  log_elapsed(st.date_util, st.logger,
              "Time taken to find correlated majority/minority for the protected attribute {} is {} seconds.",
              {protected_attribute}, start);
  return py::make_tuple(majority_mapping, minority_mapping);
}

py::list find_maj_min_mapping(const State& st, py::object cls, py::object data,
                              py::object protected_attribute, py::object maj_min,
                              py::object correlated_attributes, py::object categorical_columns) {
  require_columns(data, py::make_tuple(protected_attribute),
                  {"data frame", "the protected attribute", NameMatch::spark});
  require_columns(data, correlated_attributes, {"data frame", "a correlated attribute", NameMatch::spark});
  bool categorical_protected = contains(categorical_columns, protected_attribute);
  bool any_numerical = false;
  for (py::handle a : correlated_attributes)
    any_numerical = any_numerical || !contains(categorical_columns, a);
  // A numerical attribute reads the group's rows three times and every attribute once, so the rows
  // are filtered once and kept while more than one read follows.
  bool keep_rows = py::len(correlated_attributes) > 1 || any_numerical;

  py::list result;
  for (py::handle group : maj_min) {
    py::list one;
    one.append(group);
    const py::object& sql_utils = st.sql_utils;
    py::object condition = categorical_protected
                               ? sql_utils.attr("get_cat_filter_query")(protected_attribute, "==", one)
                               : sql_utils.attr("get_num_filter_query")(protected_attribute, one);
    py::object rows = data.attr("filter")(condition);
    CachedFrame cached(rows, keep_rows);
    py::list correlations;
    for (py::handle attribute : correlated_attributes) {
      const char* op = contains(categorical_columns, attribute) ? "get_mapping_for_categorical_corr_attr"
                                                                : "get_mapping_for_numerical_corr_attr";
      py::dict entry;
      entry["feature"] = attribute;
      entry["values"] = cls.attr(op)(rows, attribute);
      correlations.append(entry);
    }
    py::dict entry;
    entry["feature_value"] = group;
    entry["correlations"] = correlations;
    result.append(entry);
  }
  return result;
}

py::object categorical_mapping(py::object cls, py::object spark_df, py::object attribute) {
  require_columns(spark_df, py::make_tuple(attribute),
                  {"data frame", "the correlated attribute", NameMatch::spark});
  // Values and their counts come from the same collected rows, so they cannot be paired out of order.
  py::list counted = spark_df.attr("groupBy")(spark_col(attribute)).attr("count")().attr("collect")();
  std::int64_t total = 0;
  for (py::handle row : counted) total += row[py::int_(1)].cast<std::int64_t>();
  if (total == 0) return py::list();
  std::vector<double> weights;
  py::list shares;
  for (py::handle row : counted) {
    double share = static_cast<double>(row[py::int_(1)].cast<std::int64_t>()) / static_cast<double>(total);
    py::object rounded = py_round(py::float_(share), 4);
    shares.append(rounded);
    weights.push_back(to_real(rounded));
  }
  std::vector<std::size_t> order = order_by_weight(weights);
  if (order.size() > kMaxCategoricalValues) order.resize(kMaxCategoricalValues);
  py::dict kept;
  for (std::size_t i : order) {
    if (!(weights[i] > 0.0)) continue;
    kept[counted[i][py::int_(0)]] = shares[i];
  }
  return cls.attr("get_formatted_correlation_values")(kept);
}

// An infinite value ends up as the edge of the first or last bin, and the group counts cannot bucket a
// bin that reaches infinity (Spark's bucketizer refuses the doubled infinite split it would need). The
// bins' own minimum and maximum tell, so no Spark job is added to look for such values.
void refuse_infinite_edges(py::handle attribute, py::handle low, py::handle high) {
  for (py::handle edge : {low, high}) {
    if (!PyFloat_Check(edge.ptr()) || !std::isinf(PyFloat_AS_DOUBLE(edge.ptr()))) continue;
    raise(PyExc_ValueError,
          "The correlated attribute " + std::string(py::str(py::repr(attribute))) +
              " holds infinite values (inf or -inf), which no bin of the group counts can hold. Replace "
              "the infinite values, or drop the rows that hold them, before the mapping.");
  }
}

py::object numerical_mapping(const State& st, py::object spark_df, py::object attribute) {
  require_columns(spark_df, py::make_tuple(attribute),
                  {"data frame", "the correlated attribute", NameMatch::spark});
  // A count of buckets, which the discretizer takes as a plain int of at least 2: a whole real (10.0)
  // fails in the JVM, and any other value in Spark's words, naming neither the setting nor the module.
  py::object bins_count = patchable(st.module, "BINS_COUNT");
  const std::int64_t buckets = require_count(bins_count, "proxy_finder.BINS_COUNT");
  if (buckets < 2) {
    refuse_out_of_range(bins_count, "proxy_finder.BINS_COUNT",
                        "the quantile discretizer cuts a column into a whole number of buckets from 2");
  }
  py::object F = bound_name(st.functions, "F");
  py::str bucket_column = py::str("{}_buckets").format(attribute);
  py::object values = spark_df.attr("select")(spark_col(attribute).attr("alias")(kValueColumn));
  // The discretizer cannot place edges without a single number; such a group has no bins. (Dropping
  // nulls and NaN and asking for one row is a single Spark job, cheaper than counting.)
  if (truthy(values.attr("dropna")().attr("isEmpty")())) return py::list();
  py::object discretizer = bound_name(st.quantile_discretizer, "QuantileDiscretizer")(
      py::arg("numBuckets") = py::int_(buckets), py::arg("inputCol") = kValueColumn,
      py::arg("outputCol") = bucket_column, py::arg("relativeError") = 0.01,
      py::arg("handleInvalid") = "skip");
  py::object bucketed = discretizer.attr("fit")(values).attr("transform")(values);
  py::list groups = bucketed.attr("groupBy")(spark_col(bucket_column))
                        .attr("agg")(F.attr("count")(kValueColumn).attr("alias")("count"),
                                     F.attr("min")(kValueColumn).attr("alias")("min"),
                                     F.attr("max")(kValueColumn).attr("alias")("max"))
                        .attr("collect")();
  std::vector<double> counts;
  std::vector<py::dict> bins;
  for (py::handle row : groups) {
    py::dict d = row.attr("asDict")();
    counts.push_back(to_real(d["count"]));
    bins.push_back(d);
    refuse_infinite_edges(attribute, d["min"], d["max"]);
  }
  std::vector<std::size_t> order = order_by_weight(counts);
  double total = 0.0;
  for (std::size_t i : order) total += counts[i];
  py::list result;
  if (total == 0.0) return result;
  for (std::size_t i : order) {
    double share = counts[i] / total;
    if (!(share > 0.0)) continue;
    py::list bin;
    bin.append(bins[i]["min"]);
    bin.append(bins[i]["max"]);
    py::dict entry;
    entry["feature_value"] = bin;
    entry["relative_weight"] = py_round(py::float_(share), 4);
    result.append(entry);
  }
  return result;
}

py::list formatted_values(py::object correlation_info) {
  py::list result;
  for (auto item : py::reinterpret_borrow<py::dict>(correlation_info)) {
    py::dict entry;
    entry["feature_value"] = item.first;
    entry["relative_weight"] = item.second;
    result.append(entry);
  }
  return result;
}

}  // namespace

void register_band_assigners(py::module_& m) {
  State& st = state();
  st.module = m;
  st.logger = m.attr("logger");
  st.logging = m.attr("logging");
  st.date_util = m.attr("DateUtil");
  st.sql_utils = m.attr("SQLUtils");
  st.functions = loaded(m, "F");
  st.quantile_discretizer = loaded(m, "QuantileDiscretizer");
  ClassBuilder(
      m, "BandAssigners",
      "Class for utility methods related to computing indirect majority/minority of correlated attributes\n"
      "from majority/minority of protected attribute\n"
      "\n"
      "Majority/minority mapping: one {\"feature_value\": group, \"correlations\": [...]} per group, in the "
      "groups' order.\n"
      "Correlation: {\"feature\": attribute, \"values\": [{\"feature_value\": value or [min, max] bin, "
      "\"relative_weight\": share, rounded to 4 places}]}.\n"
      "Text and truth-valued attributes list their ten largest value shares of the group's rows; other "
      "attributes list BINS_COUNT quantile buckets as [min, max] with their share of the group's values, "
      "fullest first.\n"
      "A frame of another kind (a pandas frame, None) where a Spark frame goes raises TypeError naming the "
      "argument, the kind it takes and the kind given, and a column name the frame holds twice ValueError "
      "naming it, before any Spark job.")
      .def_classmethod(
          "find_correlated_maj_min",
          {Param("training_data", Arg::spark_frame()),
           Param("protected_attribute_details", Arg::exact_dict()),
           Param("correlated_attributes", Arg::exact_list())},
          [](py::object cls, py::object training_data, py::object details, py::object correlated) {
            return find_correlated_maj_min(state(), cls, training_data, details, correlated);
          },
          "The majority and minority mappings of a protected attribute.\n"
          "\n"
          "training_data: Spark frame with the protected attribute and the correlated attributes.\n"
          "protected_attribute_details: dict with \"feature\" (the protected attribute's column name), "
          "\"majority\" and \"minority\" (lists of groups: values for a text or truth-valued column, "
          "[lower, upper] ranges otherwise); a \"feature\" that is no text, or a group list that is not a "
          "list, raises TypeError naming the key, before any Spark job.\n"
          "correlated_attributes: list of the correlated attributes' column names; an infinite value (inf or "
          "-inf) in a numerical one raises ValueError naming it.\n"
          "A column that training_data lacks raises KeyError naming it, what it was for and the columns "
          "held, "
          "before any Spark job.\n"
          "Returns (majority mapping, minority mapping).")
      .def_classmethod(
          "find_maj_min_mapping",
          {Param("data", Arg::spark_frame()), Param("protected_attribute", Arg::exact_str()),
           Param("maj_min", Arg::exact_list()), Param("correlated_attributes", Arg::exact_list()),
           Param("categorical_columns", Arg::exact_list())},
          [](py::object cls, py::object data, py::object protected_attribute, py::object maj_min,
             py::object correlated, py::object categorical) {
            return find_maj_min_mapping(state(), cls, data, protected_attribute, maj_min, correlated,
                                        categorical);
          },
          "The mapping of some groups.\n"
          "\n"
          "data: Spark frame with the protected attribute and the correlated attributes.\n"
          "protected_attribute: its column name.\n"
          "maj_min: list of groups: values, or [lower, upper] ranges (both bounds included) when the "
          "protected attribute is not in categorical_columns.\n"
          "correlated_attributes: list of column names.\n"
          "categorical_columns: list of the column names counted by value; the others are bucketed.\n"
          "A protected or correlated attribute that data lacks raises KeyError naming it and the columns "
          "held.\n"
          "Returns one {\"feature_value\": group, \"correlations\": [...]} per group, in order.")
      .def_classmethod(
          "get_mapping_for_categorical_corr_attr",
          {Param("spark_df", Arg::spark_frame()), Param("correlated_attribute", Arg::exact_str())},
          &categorical_mapping,
          "The ten largest value shares of one attribute.\n"
          "\n"
          "spark_df: Spark frame of one group's rows.\n"
          "correlated_attribute: the column name; KeyError naming it when spark_df lacks it.\n"
          "Returns at most ten {\"feature_value\", \"relative_weight\"} entries, largest share "
          "first.")
      .def_classmethod(
          "get_mapping_for_numerical_corr_attr",
          {Param("spark_df", Arg::spark_frame()), Param("correlated_attribute", Arg::exact_str())},
          [](py::object spark_df, py::object attribute) {
            return numerical_mapping(state(), spark_df, attribute);
          },
          "The quantile buckets of one attribute.\n"
          "\n"
          "spark_df: Spark frame of one group's rows.\n"
          "correlated_attribute: the column name; KeyError naming it when spark_df lacks it.\n"
          "BINS_COUNT, the number of buckets, is a whole number from 2 (an int, a NumPy integer or a whole "
          "real): given as text or another kind it raises TypeError naming it, and a number that is none (1, "
          "2.5, inf) ValueError.\n"
          "An infinite value (inf or -inf) raises ValueError naming the attribute, since no bin of the group "
          "counts can hold it.\n"
          "Returns one {\"feature_value\": [min, max], \"relative_weight\"} entry per non-empty bucket, "
          "fullest first.")
      .def_classmethod(
          "get_formatted_correlation_values", {Param("correlation_info", Arg::exact_dict())},
          &formatted_values,
          "Value entries from a mapping.\n"
          "\n"
          "correlation_info: dict of value to share.\n"
          "Returns [{\"feature_value\": value, \"relative_weight\": share}] in the dict's order.");
}

}  // namespace orvik::bind::fairness
