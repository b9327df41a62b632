// The miner's constructor and the log lines of its partition call and builders.
#include "bind/batch/joint_miner.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::batch::joint_miner {

void joint_miner_log(const char* level, const py::object& message) { state().logger.attr(level)(message); }

void joint_miner_log_timed(const char* text) {
  joint_miner_log("info", py::str(text).format(local_time_iso()));
}

void register_joint_miner_constructor(ClassBuilder& miner) {
  miner.def(
      "__init__",
      {"columns", "bucket_columns", "buckets", "categorical_columns", "categorical_categories",
       "numerical_range_columns", "catcat_distribution_columns"},
      [](py::object self, py::object columns, py::object bucket_columns, py::object buckets,
         py::object categorical_columns, py::object categorical_categories,
         py::object numerical_range_columns, py::object catcat_distribution_columns) {
        self.attr("columns") = columns;
        self.attr("bucket_columns") = bucket_columns;
        self.attr("buckets") = buckets;
        self.attr("cat_columns") = categorical_columns;
        self.attr("categorical_categories") = categorical_categories;
        self.attr("num_range_columns") = numerical_range_columns;
        self.attr("catcat_distribution_columns") = catcat_distribution_columns;
      },
      "Stores the arguments as given, without checks.\n"
      "columns: names of a row's fields in order (the feature columns, then the bucket columns).\n"
      "bucket_columns: names of the bucket columns, each counted into value bands.\n"
      "buckets: mapping from each bucketized column's name to its (lower, upper) bucket edges by bucket "
      "index.\n"
      "categorical_columns: names of the categorical columns (kept as cat_columns).\n"
      "categorical_categories: mapping from a categorical column's name to the categories whose numeric "
      "bands are counted; a column without an entry, or with an empty list, gets none.\n"
      "numerical_range_columns: DataColumn objects of the numeric columns (kept as num_range_columns); "
      "their name is read, and by get_grouped_band_rules their tails.\n"
      "catcat_distribution_columns: (source, target) column name pairs whose value and joint counts are "
      "kept.");
}

}  // namespace orvik::bind::batch::joint_miner
