// One-pass miner of the batch rules: counted on every Spark partition, merged into rules on the driver.
//
//   bind/batch/joint_miner_partition.cpp        the partition call and its records
//   bind/batch/joint_miner_single_builders.cpp  category-share and value-band rules
//   bind/batch/joint_miner_grouped_builder.cpp  grouped-band rules
//   bind/batch/joint_miner_pair_builder.cpp     rare-pair rules
#include "bind/batch/joint_miner.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;

PYBIND11_MODULE(joint_rule_miner, m) {
  m.doc() = "Joint constraint miner: partition counts on Spark executors, rules from them on the driver.";
  // The same imports, in the same order, on the driver and on every executor that rebuilds a miner.
  py::module_::import("datetime");
  bind::batch::JointMinerContext& c = bind::batch::joint_miner_context();
  c.json_loads = py::module_::import("json").attr("loads");
  c.json_dumps = py::module_::import("json").attr("dumps");
  py::module_::import("logging");
  py::module_::import("pandas");
  c.pair_rule = bind::batch::rule_class_of(bind::batch::kPairCooccurrence);
  c.label_share_rule = bind::batch::rule_class_of(bind::batch::kLabelShare);
  c.grouped_band_rule = bind::batch::rule_class_of(bind::batch::kGroupedBand);
  py::module_::import("orvik_dralk_utils.drift.batch.constraints.bounded_span").attr("Range");
  c.value_band_rule = bind::batch::rule_class_of(bind::batch::kValueBand);
  py::module_ utils = py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  c.get_processed_key = utils.attr("get_processed_key");
  c.get_primitive_value = utils.attr("get_primitive_value");
  c.sorted = py::module_::import("builtins").attr("sorted");
  c.k_min = py::reinterpret_steal<py::object>(PyUnicode_InternFromString("min"));
  c.k_max = py::reinterpret_steal<py::object>(PyUnicode_InternFromString("max"));
  c.k_count = py::reinterpret_steal<py::object>(PyUnicode_InternFromString("count"));
  c.logger = bind::module_logger(m);
  m.attr("logger") = c.logger;

  bind::ClassBuilder miner(
      m, "JointRuleMiner",
      "One-pass miner of the batch rules. Spark calls the object on every partition of the training rows "
      "(fields named by `columns`); it returns per-chunk partial counts, which the builder operations "
      "merge into value-band, grouped-band and rare-pair rules. Category-share rules come from the "
      "column statistics.");
  miner.def("__init__",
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
            });
  bind::batch::register_joint_miner_partition(miner);
  bind::batch::register_joint_miner_single_builders(miner);
  bind::batch::register_joint_miner_grouped_builder(miner);
  bind::batch::register_joint_miner_pair_builder(miner);
}
