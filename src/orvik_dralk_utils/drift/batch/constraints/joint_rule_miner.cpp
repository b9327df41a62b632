// One-pass miner of the batch rules: counted on every Spark partition, merged into rules on the driver.
//
//   bind/batch/joint_miner_common.cpp           the imports, the class, its constructor and the log lines
//   bind/batch/joint_miner_partition.cpp        the partition call: chunks counted and added up
//   bind/batch/joint_miner_records.cpp          the partition's records, written from its counts
//   bind/batch/joint_miner_single_builders.cpp  category-share and value-band rules
//   bind/batch/joint_miner_grouped_builder.cpp  grouped-band rules
//   bind/batch/joint_miner_pair_builder.cpp     rare-pair rules
#include "bind/batch/joint_miner.hpp"

namespace joint_miner = orvik::bind::batch::joint_miner;

PYBIND11_MODULE(joint_rule_miner, m) {
  m.doc() = "Joint constraint miner: partition counts on Spark executors, rules from them on the driver.";
  joint_miner::load_state(m);
  orvik::bind::ClassBuilder miner = joint_miner::register_joint_miner_class(m);
  joint_miner::register_joint_miner_constructor(miner);
  joint_miner::register_joint_miner_partition(miner);
  joint_miner::register_joint_miner_single_builders(miner);
  joint_miner::register_joint_miner_grouped_builder(miner);
  joint_miner::register_joint_miner_pair_builder(miner);
}
