// Learns the batch rule set of one training dataset on Spark.
//
// FeatureRuleLearner is the entry; each learning step is a class of its own, derived from it:
//   bind/batch/learner_entry.cpp      FeatureRuleLearner: construction, summary table, learning entry
//   bind/batch/learner_col_stats.cpp  ColStatsComputer: column types, distinct counts, skip rules
//   bind/batch/learner_single_col.cpp SingleColCtrLearner: category-share and value-band rules
//   bind/batch/learner_two_col.cpp    TwoColCtrLearner: grouped-band and rare-pair rules
//   bind/batch/learner_one_pass.cpp   ConstraintLearner and learn_constraints_v2: one JointRuleMiner pass
// Spark is imported only inside the operations that use it, so the module loads without it.
#include "bind/batch/learner_context.hpp"

namespace py = pybind11;
namespace learner = orvik::bind::batch::learner;

PYBIND11_MODULE(learner, m) {
  m.doc() = "Learns the batch rule set of one training dataset on Spark, rule by rule or in one pass.";
  learner::load_state(m);
  learner::register_feature_rule_learner(m);
  learner::register_col_stats_computer(m);
  learner::register_single_col_learner(m);
  learner::register_two_col_learner(m);
  learner::register_constraint_learner(m);
}
