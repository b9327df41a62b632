// Group counts: rows and favourable rows of one protected group per value or bin of every correlated
// attribute, and their flattening into distribution rows.
#include <cstdint>
#include <string>
#include <utility>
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

// What the counters resolve while proxy_group_counter loads.
struct State {
  // The logger and the DateUtil class are copied from the module's attributes when the class is
  // registered. group_counts uses them for its start log line and for its elapsed-time log line.
  py::object logger, date_util;
  // Spark names of the guarded imports; null when the import failed.
  py::object functions, bucketizer;
};
// Each bound method reads this module-wide state through state() when it is called.
// register_proxy_group_counter fills it before it builds the class, so no method can run while the
// state is empty.
State& state() { return module_state<State>(); }

// bucket_counts selects the attribute under this fixed alias, so the Bucketizer always reads the
// same input column whatever the attribute is called. F.count also counts this column.
constexpr const char* kValueColumn = "value";

// A Spark frame read only when group_fav_count is positive: checked then, with the attribute's column.
constexpr const char* kFavourableFrame =
    "a Spark frame, read and checked only when group_fav_count is positive";

// The comparison goes through Python's `>` on the object itself, so a count of 0 or below counts
// as "no favourable rows". In that case the callers never touch group_fav_df.
bool positive(py::handle n) { return py::reinterpret_borrow<py::object>(n) > py::int_(0); }

// The attribute's column must be in the frames that are counted; Spark's plan would name it only inside a
// trace, after the log line.
void require_counted_column(py::handle attribute, py::handle group_df, py::handle group_fav_df,
                            py::handle group_fav_count, const std::string& purpose) {
  // require_columns takes a sequence of names, so the single attribute is wrapped in a one-element
  // tuple.
  py::tuple names = py::make_tuple(attribute);
  require_columns(group_df, names, {"frame group_df", purpose, NameMatch::spark});
  // group_fav_df is checked only when favourable rows exist, because that is the only case in
  // which the counters read it.
  if (positive(group_fav_count))
    require_columns(group_fav_df, names, {"frame group_fav_df", purpose, NameMatch::spark});
}

// group_fav_df is read only when there are favourable rows, so only then must it be a frame (the
// declarations hold group_df and the counts).
void require_favourable_frame(py::handle group_fav_df, py::handle group_fav_count) {
  // Both callers run this check before the column check. A value that is not a Spark frame is
  // therefore refused for its kind before any of its columns are looked up.
  if (positive(group_fav_count)) require_spark_frame(group_fav_df, "group_fav_df");
}

// The group's row count divides every share: a negative one counts no rows, and its shares would be
// negative percentages. 0 stays the group without rows (every share the integer 0).
void require_group_count(py::handle group_count) {
  // A group_count of 0 is kept, so the group without rows passes. For example, -3 is refused here,
  // naming group_count.
  if (to_int64(group_count) < 0) {
    refuse_out_of_range(group_count, "group_count",
                        "a group's row count is a whole number from 0 to 2**63 - 1");
  }
}

// This is the check shared by the two per-attribute counters. It tests the frame's kind first and
// the column's presence second, the same order group_counts uses.
void require_detailed_column(py::handle attribute, py::handle group_df, py::handle group_fav_df,
                             py::handle group_fav_count) {
  require_favourable_frame(group_fav_df, group_fav_count);
  require_counted_column(attribute, group_df, group_fav_df, group_fav_count,
                         "the correlated attribute of correlated_attr_details");
}

// Each item's "feature_value" is collected in list order, and that order fixes the order of the
// count entries. For text attributes the items are values; for numerical ones each is a [lower,
// upper] bin.
py::list listed_values(py::handle details) {
  py::list values;
  for (py::handle item : details.attr("get")("values")) values.append(item[py::str("feature_value")]);
  return values;
}

py::dict value_counts(py::handle frame, py::handle attribute) {
  py::dict counts;
  // Spark groups the frame by the attribute and counts the rows. Each collected row holds the
  // value at index 0 and its count at index 1, and the dict lets a listed value be looked up
  // directly.
  for (py::handle row : frame.attr("groupBy")(spark_col(attribute)).attr("count")().attr("collect")()) {
    counts[row[py::int_(0)]] = row[py::int_(1)];
  }
  return counts;
}

py::dict count_entry(py::handle value, py::handle fav, py::handle total, py::handle group_count) {
  py::dict entry;
  entry["feature_value"] = value;
  entry["fav_count"] = fav;
  entry["total_count"] = total;
  // row_percent derives the share from this value's rows and the group's rows.
  entry["row_percent"] = row_percent(total, group_count);
  return entry;
}

py::list categorical_counts(py::object details, py::object group_df, py::object group_fav_df,
                            py::object group_count, py::object group_fav_count) {
  // The count is checked first, so a negative group_count fails before any frame check or Spark
  // job.
  require_group_count(group_count);
  py::object attribute = details.attr("get")("feature");
  require_detailed_column(attribute, group_df, group_fav_df, group_fav_count);
  py::list values = listed_values(details);
  py::dict totals = value_counts(group_df, attribute);
  py::dict favourable;
  // When there are no favourable rows this dict stays empty. The .get(value, zero) below then
  // yields 0 for every value.
  if (positive(group_fav_count)) favourable = value_counts(group_fav_df, attribute);
  py::list result;
  py::int_ zero(0);
  // The loop walks the listed values, not the counted ones. Values found in the frame but not
  // listed are dropped, and listed values with no rows are skipped. Example: values ["a","b","c"],
  // totals {"a":5,"c":2} and favourable {"a":3} give entries a (fav 3, total 5) and c (fav 0,
  // total 2).
  for (py::handle value : values) {
    py::object total = totals.attr("get")(value, zero);
    if (!positive(total)) continue;
    result.append(count_entry(value, favourable.attr("get")(value, zero), total, group_count));
  }
  return result;
}

std::vector<std::int64_t> bucket_counts(const State& st, py::handle frame, py::handle attribute,
                                        const py::object& bucketizer, const py::str& bucket_column,
                                        const std::vector<double>& edges,
                                        const std::vector<double>& lower_edges) {
  // st.functions is null when pyspark.sql.functions could not be imported; bound_name looks F up
  // from it here, at call time.
  py::object F = bound_name(st.functions, "F");
  py::object values = frame.attr("select")(spark_col(attribute).attr("alias")(kValueColumn));
  py::list rows = bucketizer.attr("transform")(values)
                      .attr("groupBy")(spark_col(bucket_column))
                      .attr("agg")(F.attr("count")(kValueColumn).attr("alias")("count"))
                      .attr("collect")();
  std::vector<double> indices;
  std::vector<std::int64_t> counts;
  for (py::handle row : rows) {
    // Bucket indices are read as reals before they go to counts_per_lower_edge along with the
    // edges. numerical_counts then indexes its result by bin position.
    indices.push_back(to_real(row[py::int_(0)]));
    counts.push_back(row[py::int_(1)].cast<std::int64_t>());
  }
  return orvik::fairness::counts_per_lower_edge(edges, indices, counts, lower_edges);
}

py::list numerical_counts(const State& st, py::object details, py::object group_df, py::object group_fav_df,
                          py::object group_count, py::object group_fav_count) {
  require_group_count(group_count);
  py::object attribute = details.attr("get")("feature");
  py::list bins = listed_values(details);
  py::list result;
  // No bins (a group without values of this attribute) leave nothing to count.
  if (bins.empty()) return result;
  std::vector<double> lower_edges, upper_edges;
  for (py::handle bin : bins) {
    // Element 0 of each bin is taken as its lower edge and element 1 as its upper edge.
    lower_edges.push_back(to_real(bin[py::int_(0)]));
    upper_edges.push_back(to_real(bin[py::int_(1)]));
  }
  // bin_edges turns the two edge lists into the splits handed to the Bucketizer. bucket_counts
  // gets the same edges to map bucket indices back to bins.
  std::vector<double> edges = orvik::fairness::bin_edges(lower_edges, upper_edges);
  py::list splits;
  for (double e : edges) splits.append(e);
  // The bucket column is named after the attribute; for example, "age" gives "age_buckets".
  py::str bucket_column = py::str("{}_buckets").format(attribute);
  // With handleInvalid set to "skip", rows the Bucketizer treats as invalid are dropped from the
  // counts instead of failing the Spark job.
  py::object bucketizer = bound_name(st.bucketizer, "Bucketizer")(
      py::arg("splits") = splits, py::arg("inputCol") = kValueColumn, py::arg("outputCol") = bucket_column,
      py::arg("handleInvalid") = "skip");
  // The frames after the bucketizer, whose name is the first that a session without Spark lacks.
  require_detailed_column(attribute, group_df, group_fav_df, group_fav_count);
  std::vector<std::int64_t> totals =
      bucket_counts(st, group_df, attribute, bucketizer, bucket_column, edges, lower_edges);
  // Pre-sized zeros give every bin a fav_count of 0 when group_fav_df is not read.
  std::vector<std::int64_t> favourable(bins.size(), 0);
  if (positive(group_fav_count)) {
    favourable = bucket_counts(st, group_fav_df, attribute, bucketizer, bucket_column, edges, lower_edges);
  }
  // Bins whose total is 0 or below get no entry. The bin itself, [lower, upper], is passed on
  // unchanged as feature_value.
  for (std::size_t i = 0; i < totals.size(); ++i) {
    if (totals[i] <= 0) continue;
    result.append(count_entry(bins[i], py::int_(favourable[i]), py::int_(totals[i]), group_count));
  }
  return result;
}

py::dict group_counts(const State& st, py::object cls, py::object group_val, py::object group_correlations,
                      py::object group_df, py::object group_fav_df, py::object group_count,
                      py::object group_fav_count) {
  // Every attribute's column is checked before the log line, the caching and any Spark job. A bad
  // argument therefore fails without any work having started.
  require_group_count(group_count);
  require_favourable_frame(group_fav_df, group_fav_count);
  for (py::handle item : group_correlations) {
    require_counted_column(item.attr("get")("feature"), group_df, group_fav_df, group_fav_count,
                           "a correlated attribute of group_correlations");
  }
  const py::object& logger = st.logger;
  logger.attr("info")(
      py::str("Calculating correlated attributes group counts for the protected attribute group {}")
          .format(group_val));
  py::object start = now_millis(st.date_util);
  py::dict result;
  // Column types are read once from group_df and decide, per attribute, whether it is counted by
  // value or by bin.
  py::dict types = column_types(group_df);
  // Every attribute aggregates the same group rows; they are computed once and kept for the step.
  bool several = py::len(group_correlations) > 1;
  // Caching is requested only when more than one attribute will re-read the frames. The favourable
  // frame is cached only when it will actually be read. Both objects live until this function
  // returns.
  CachedFrame cached_group(group_df, several);
  CachedFrame cached_favourable(group_fav_df, several && positive(group_fav_count));
  for (py::handle item : group_correlations) {
    py::object attribute = item.attr("get")("feature");
    const char* counter = is_categorical_type(types, attribute) ? "_get_group_counts_for_cat_correlated_attr"
                                                                : "_get_group_counts_for_num_correlated_attr";
    // The counter is looked up on cls, so a subclass's override of either per-attribute method is
    // the one called. An attribute listed twice keeps only its last result.
    result[attribute] = cls.attr(counter)(item, group_df, group_fav_df, group_count, group_fav_count);
  }
  log_elapsed(
      st.date_util, logger,
      "Time taken to calculate correlated attributes group counts for the protected attribute group {} is {} "
      "seconds.",
      {group_val}, start);
  return result;
}

// Each (attribute, entries) pair of the dict becomes one 8-item row per entry, with the attribute
// name taken from the dict key.
py::list dist_values(py::object protected_attr, py::object protected_attr_group,
                     py::object correlated_attr_counts, py::object protected_attr_group_type) {
  py::list rows;
  for (auto item : py::reinterpret_borrow<py::dict>(correlated_attr_counts)) {
    for (py::handle entry : item.second) {
      py::object total = entry.attr("get")("total_count");
      py::object fav = entry.attr("get")("fav_count");
      // PyNumber_Subtract computes unfavourable rows as total minus favourable with Python's own
      // subtraction; for example, total 5 and fav 3 give 2. owned takes the new reference.
      py::object unfav = owned(PyNumber_Subtract(total.ptr(), fav.ptr()));
      py::list row;
      row.append(protected_attr);
      row.append(protected_attr_group);
      row.append(item.first);
      row.append(entry.attr("get")("feature_value"));
      row.append(fav);
      row.append(unfav);
      row.append(entry.attr("get")("row_percent"));
      row.append(protected_attr_group_type);
      rows.append(row);
    }
  }
  return rows;
}

}  // namespace

void load_proxy_group_counter_names(py::module_& m) {
  // Bucketizer and the functions module (bound as F) are imported through guarded_imports, so a
  // session without Spark can still load the module. register_proxy_group_counter then reads both
  // through loaded.
  guarded_imports(
      m, {{"pyspark.ml.feature", "Bucketizer", "Bucketizer"}, {"pyspark.sql.functions", nullptr, "F"}});
  m.attr("logging") = py::module_::import("logging");
  m.attr("DateUtil") =
      py::module_::import("orvik_dralk_utils.fairness.batch.utils.date_util").attr("DateUtil");
  // register_proxy_group_counter reads logger, DateUtil, F and Bucketizer from the module, so this
  // loader must run first.
  m.attr("logger") = module_logger(m);
}

void register_proxy_group_counter(py::module_& m) {
  // The two per-attribute counters share one parameter list. group_fav_df accepts any value here
  // because require_favourable_frame checks its kind only when it will be read.
  const Params kDetailedCounterParams{
      Param("correlated_attr_details", Arg::exact_dict()), Param("group_df", Arg::spark_frame()),
      Param("group_fav_df", Arg::any(kFavourableFrame)), Param("group_count", Arg::exact_int()),
      Param("group_fav_count", Arg::exact_int())};
  State& st = state();
  st.logger = m.attr("logger");
  st.date_util = m.attr("DateUtil");
  // These may be null after a failed guarded import. The failure surfaces only when bound_name is
  // reached inside numerical_counts.
  st.functions = loaded(m, "F");
  st.bucketizer = loaded(m, "Bucketizer");
  ClassBuilder(
      m, "ProxyGroupCounter",
      "Counts of a protected group's rows over the values of its correlated attributes.\n"
      "\n"
      "Count entry: {\"feature_value\": value or bin, \"fav_count\": favourable rows, "
      "\"total_count\": rows, \"row_percent\": total_count / group_count * 100, rounded to 2 places "
      "(the integer 0 when group_count is not positive)}.\n"
      "A bin [lower, upper] counts the rows from its lower edge up to the next bin's lower edge; the "
      "last bin ends just above the largest upper edge; rows outside are counted nowhere.\n"
      "Distribution row: [protected attribute, group, attribute, feature_value, fav_count, "
      "total_count - fav_count, row_percent, group type].\n"
      "A frame of another kind (a pandas frame, None) where a Spark frame goes raises TypeError naming the "
      "argument, the kind it takes and the kind given, and a column name the frame holds twice ValueError "
      "naming it, before any Spark job.")
      .def_classmethod(
          "get_correlated_attr_group_counts",
          {Param("group_val", Arg::any("the group, named in the log lines only")),
           Param("group_correlations", Arg::exact_list()), Param("group_df", Arg::spark_frame()),
           Param("group_fav_df", Arg::any(kFavourableFrame)), Param("group_count", Arg::exact_int()),
           Param("group_fav_count", Arg::exact_int())},
          [](py::object cls, py::object group_val, py::object group_correlations, py::object group_df,
             py::object group_fav_df, py::object group_count, py::object group_fav_count) {
            // state() is fetched on every call rather than captured, so the lambda always reads
            // the current module state.
            return group_counts(state(), cls, group_val, group_correlations, group_df, group_fav_df,
                                group_count, group_fav_count);
          },
          "The count entries of a group's correlated attributes.\n"
          "\n"
          "group_val: the group, named in the log lines.\n"
          "group_correlations: list: the group's \"correlations\" from its majority/minority mapping.\n"
          "group_df: Spark frame of the group's rows.\n"
          "group_fav_df: Spark frame of the group's rows with a favourable label.\n"
          "group_count: int, the group's rows; the divisor of row_percent. A negative count raises "
          "ValueError "
          "naming it.\n"
          "group_fav_count: int, the group's favourable rows; when not positive, every fav_count is 0 and "
          "group_fav_df is not read.\n"
          "A count that is not exactly an int (a float, a truth value, a number given as text) raises "
          "TypeError naming it.\n"
          "An attribute that group_df (or group_fav_df, when read) lacks raises KeyError naming it and the "
          "columns held, before any Spark job.\n"
          "Returns {attribute: [count entries]} for the values or bins that have rows; text and truth-valued "
          "attributes by value, others by bin.")
      .def_classmethod(
          "_get_group_counts_for_cat_correlated_attr", kDetailedCounterParams, &categorical_counts,
          "The count entries of one text or truth-valued attribute, in the order of its values.\n"
          "\n"
          "correlated_attr_details: one correlation {\"feature\", \"values\"} of the group.\n"
          "The other parameters: as for get_correlated_attr_group_counts.")
      .def_classmethod(
          "_get_group_counts_for_num_correlated_attr", kDetailedCounterParams,
          [](py::object details, py::object group_df, py::object group_fav_df, py::object group_count,
             py::object group_fav_count) {
            // This wraps numerical_counts so it receives the module state; categorical_counts
            // needs none and is bound directly.
            return numerical_counts(state(), details, group_df, group_fav_df, group_count, group_fav_count);
          },
          "The count entries of one numerical attribute, one per bin with rows, in the order of its bins.\n"
          "\n"
          "correlated_attr_details: one correlation {\"feature\", \"values\"} of the group; each value a "
          "[lower, upper] bin.\n"
          "The other parameters: as for get_correlated_attr_group_counts.")
      .def_classmethod(
          "get_correlated_attr_dist_values",
          {Param("protected_attr", Arg::exact_str()), Param("protected_attr_group", Arg::any("passed on")),
           Param("correlated_attr_counts", Arg::exact_dict()),
           Param("protected_attr_group_type", Arg::exact_str())},
          &dist_values,
          "The distribution rows of a group's count entries.\n"
          "\n"
          "protected_attr: str, the protected attribute's name.\n"
          "protected_attr_group: the group; passed on.\n"
          "correlated_attr_counts: dict, the result of get_correlated_attr_group_counts.\n"
          "protected_attr_group_type: str naming the group's type; passed on.\n"
          "Returns one distribution row per count entry.");
}

}  // namespace orvik::bind::fairness
