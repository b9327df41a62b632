// Group counts: rows and favourable rows of one protected group per value or bin of every correlated
// attribute, and their flattening into distribution rows.
#include <cstdint>
#include <string>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/fairness/common.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/spark_column.hpp"
#include "core/fairness/value_bins.hpp"

namespace orvik::bind::fairness {

namespace {

// The module whose globals (Spark names, DateUtil, SQLUtils, constants, logger) the operations read
// at call time.
struct State {
  py::module_ module;
};
State& state() { return module_state<State>(); }

constexpr const char* kValueColumn = "value";

void check_counter_args(py::handle details, py::handle group_count, py::handle group_fav_count) {
  require_dict(details, "correlated_attr_details");
  require_int(group_count, "group_count");
  require_int(group_fav_count, "group_fav_count");
}

py::list listed_values(py::handle details) {
  py::list values;
  for (py::handle item : details.attr("get")("values")) values.append(item[py::str("feature_value")]);
  return values;
}

bool positive(py::handle n) { return py::reinterpret_borrow<py::object>(n) > py::int_(0); }

py::dict value_counts(py::handle frame, py::handle attribute) {
  py::dict counts;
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
  entry["row_percent"] = row_percent(total, group_count);
  return entry;
}

py::list categorical_counts(py::object cls, py::object details, py::object group_df, py::object group_fav_df,
                            py::object group_count, py::object group_fav_count) {
  check_counter_args(details, group_count, group_fav_count);
  py::object attribute = details.attr("get")("feature");
  py::list values = listed_values(details);
  py::dict totals = value_counts(group_df, attribute);
  py::dict favourable;
  if (positive(group_fav_count)) favourable = value_counts(group_fav_df, attribute);
  py::list result;
  py::int_ zero(0);
  for (py::handle value : values) {
    py::object total = totals.attr("get")(value, zero);
    if (!positive(total)) continue;
    result.append(count_entry(value, favourable.attr("get")(value, zero), total, group_count));
  }
  return result;
}

std::vector<std::int64_t> bucket_counts(const py::module_& m, py::handle frame, py::handle attribute,
                                        const py::object& bucketizer, const py::str& bucket_column,
                                        const std::vector<double>& edges,
                                        const std::vector<double>& lower_edges) {
  py::object F = global(m, "F");
  py::object values = frame.attr("select")(spark_col(attribute).attr("alias")(kValueColumn));
  py::list rows = bucketizer.attr("transform")(values)
                      .attr("groupBy")(spark_col(bucket_column))
                      .attr("agg")(F.attr("count")(kValueColumn).attr("alias")("count"))
                      .attr("collect")();
  std::vector<double> indices;
  std::vector<std::int64_t> counts;
  for (py::handle row : rows) {
    indices.push_back(to_real(row[py::int_(0)]));
    counts.push_back(row[py::int_(1)].cast<std::int64_t>());
  }
  return orvik::fairness::counts_per_lower_edge(edges, indices, counts, lower_edges);
}

py::list numerical_counts(const py::module_& m, py::object cls, py::object details, py::object group_df,
                          py::object group_fav_df, py::object group_count, py::object group_fav_count) {
  check_counter_args(details, group_count, group_fav_count);
  py::object attribute = details.attr("get")("feature");
  py::list bins = listed_values(details);
  py::list result;
  // No bins (a group without values of this attribute) leave nothing to count.
  if (bins.empty()) return result;
  std::vector<double> lower_edges, upper_edges;
  for (py::handle bin : bins) {
    lower_edges.push_back(to_real(bin[py::int_(0)]));
    upper_edges.push_back(to_real(bin[py::int_(1)]));
  }
  std::vector<double> edges = orvik::fairness::bin_edges(lower_edges, upper_edges);
  py::list splits;
  for (double e : edges) splits.append(e);
  py::str bucket_column = py::str("{}_buckets").format(attribute);
  py::object bucketizer =
      global(m, "Bucketizer")(py::arg("splits") = splits, py::arg("inputCol") = kValueColumn,
                              py::arg("outputCol") = bucket_column, py::arg("handleInvalid") = "skip");
  std::vector<std::int64_t> totals =
      bucket_counts(m, group_df, attribute, bucketizer, bucket_column, edges, lower_edges);
  std::vector<std::int64_t> favourable(bins.size(), 0);
  if (positive(group_fav_count)) {
    favourable = bucket_counts(m, group_fav_df, attribute, bucketizer, bucket_column, edges, lower_edges);
  }
  for (std::size_t i = 0; i < totals.size(); ++i) {
    if (totals[i] <= 0) continue;
    result.append(count_entry(bins[i], py::int_(favourable[i]), py::int_(totals[i]), group_count));
  }
  return result;
}

py::dict group_counts(const py::module_& m, py::object cls, py::object group_val,
                      py::object group_correlations, py::object group_df, py::object group_fav_df,
                      py::object group_count, py::object group_fav_count) {
  require_list(group_correlations, "group_correlations");
  require_int(group_count, "group_count");
  require_int(group_fav_count, "group_fav_count");
  py::object logger = global(m, "logger");
  logger.attr("info")(
      py::str("Calculating correlated attributes group counts for the protected attribute group {}")
          .format(group_val));
  py::object start = now_millis(m);
  py::dict result;
  py::dict types = column_types(group_df);
  // Every attribute aggregates the same group rows; they are computed once and kept for the step.
  bool several = py::len(group_correlations) > 1;
  CachedFrame cached_group(group_df, several);
  CachedFrame cached_favourable(group_fav_df, several && positive(group_fav_count));
  for (py::handle item : group_correlations) {
    py::object attribute = item.attr("get")("feature");
    const char* counter = is_categorical_type(types, attribute) ? "_get_group_counts_for_cat_correlated_attr"
                                                                : "_get_group_counts_for_num_correlated_attr";
    result[attribute] = cls.attr(counter)(item, group_df, group_fav_df, group_count, group_fav_count);
  }
  log_elapsed(
      m, logger,
      "Time taken to calculate correlated attributes group counts for the protected attribute group {} is {} "
      "seconds.",
      {group_val}, start);
  return result;
}

py::list dist_values(py::object cls, py::object protected_attr, py::object protected_attr_group,
                     py::object correlated_attr_counts, py::object protected_attr_group_type) {
  require_str(protected_attr, "protected_attr");
  require_dict(correlated_attr_counts, "correlated_attr_counts");
  require_str(protected_attr_group_type, "protected_attr_group_type");
  py::list rows;
  for (auto item : py::reinterpret_borrow<py::dict>(correlated_attr_counts)) {
    for (py::handle entry : item.second) {
      py::object total = entry.attr("get")("total_count");
      py::object fav = entry.attr("get")("fav_count");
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

void register_proxy_group_counter(py::module_& m) {
  state().module = m;
  ClassBuilder(m, "ProxyGroupCounter",
               "Counts of a protected group's rows over the values of its correlated attributes.")
      .def_classmethod(
          "get_correlated_attr_group_counts",
          {"group_val", "group_correlations", "group_df", "group_fav_df", "group_count", "group_fav_count"},
          [](py::object cls, py::object group_val, py::object group_correlations, py::object group_df,
             py::object group_fav_df, py::object group_count, py::object group_fav_count) {
            return group_counts(state().module, cls, group_val, group_correlations, group_df, group_fav_df,
                                group_count, group_fav_count);
          },
          "Correlated attribute -> [{\"feature_value\", \"fav_count\", \"total_count\", \"row_percent\"}] "
          "for "
          "the values or bins of the group's correlations that have rows.")
      .def_classmethod(
          "_get_group_counts_for_cat_correlated_attr",
          {"correlated_attr_details", "group_df", "group_fav_df", "group_count", "group_fav_count"},
          &categorical_counts, "Count entries of one categorical attribute, in the order of its values.")
      .def_classmethod(
          "_get_group_counts_for_num_correlated_attr",
          {"correlated_attr_details", "group_df", "group_fav_df", "group_count", "group_fav_count"},
          [](py::object cls, py::object details, py::object group_df, py::object group_fav_df,
             py::object group_count, py::object group_fav_count) {
            return numerical_counts(state().module, cls, details, group_df, group_fav_df, group_count,
                                    group_fav_count);
          },
          "Count entries of one numerical attribute, one per bin [lower, upper] with rows; the last bin "
          "includes its upper edge.")
      .def_classmethod(
          "get_correlated_attr_dist_values",
          {"protected_attr", "protected_attr_group", "correlated_attr_counts", "protected_attr_group_type"},
          &dist_values,
          "Distribution rows: [protected attribute, group, attribute, value, favourable, "
          "unfavourable, row percent, group type] per count entry.");
}

}  // namespace orvik::bind::fairness
