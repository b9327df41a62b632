// One-pass miner of the batch rules: counted on every Spark partition, merged into rules on the driver.
//
//   bind/batch/joint_miner_common.cpp           the constructor and the log lines
//   bind/batch/joint_miner_partition.cpp        the partition call: chunks counted and added up
//   bind/batch/joint_miner_records.cpp          the partition's records, written from its counts
//   bind/batch/joint_miner_single_builders.cpp  category-share and value-band rules
//   bind/batch/joint_miner_grouped_builder.cpp  grouped-band rules
//   bind/batch/joint_miner_pair_builder.cpp     rare-pair rules
#include "bind/batch/joint_miner.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;
namespace joint_miner = orvik::bind::batch::joint_miner;

PYBIND11_MODULE(joint_rule_miner, m) {
  m.doc() = "Joint constraint miner: partition counts on Spark executors, rules from them on the driver.";
  // The same imports, in the same order, on the driver and on every executor that rebuilds a miner.
  py::module_::import("datetime");
  joint_miner::State& c = joint_miner::state();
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
  c.k_min = bind::interned("min");
  c.k_max = bind::interned("max");
  c.k_count = bind::interned("count");
  c.logger = bind::module_logger(m);
  m.attr("logger") = c.logger;

  bind::ClassBuilder miner(
      m, "JointRuleMiner",
      "One-pass miner of the batch rules. Spark calls the object on every partition of the training rows "
      "(fields named by `columns`); each call returns the partition's counts, which the builder operations "
      "merge into value-band, grouped-band and rare-pair rules. Category-share rules come from the "
      "column statistics.");
  joint_miner::register_joint_miner_constructor(miner);
  joint_miner::register_joint_miner_partition(miner);
  joint_miner::register_joint_miner_single_builders(miner);
  joint_miner::register_joint_miner_grouped_builder(miner);
  joint_miner::register_joint_miner_pair_builder(miner);
}
