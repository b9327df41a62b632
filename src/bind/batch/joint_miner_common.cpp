// The miner's module state, its class and constructor, the log lines of its partition call and
// builders, and the learnt two-column rule the grouped and pair builders make.
#include <utility>

#include "bind/arguments.hpp"
#include "bind/batch/joint_miner.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"

namespace orvik::bind::batch::joint_miner {

// Fills the process-wide State that the builders and the partition call reach through state(), so
// it must run before any miner method is used; a field it does not set stays an empty py::object.
// It also publishes the logger as the module's `logger` attribute.
void load_state(py::module_& m) {
  // The same imports, in the same order, on the driver and on every executor that rebuilds a miner.
  py::module_::import("datetime");
  State& c = state();
  c.json_loads = py::module_::import("json").attr("loads");
  c.json_dumps = py::module_::import("json").attr("dumps");
  py::module_::import("logging");
  py::module_::import("pandas");
  c.pair_rule = rule_class_of(kPairCooccurrence);
  c.label_share_rule = rule_class_of(kLabelShare);
  c.grouped_band_rule = rule_class_of(kGroupedBand);
  // The looked-up Range is dropped: the lookup only makes loading fail here, and not when a rule
  // is first built, if the module has no Range.
  py::module_::import("orvik_dralk_utils.drift.batch.constraints.bounded_span").attr("Range");
  c.value_band_rule = rule_class_of(kValueBand);
  py::module_ utils = py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  c.get_processed_key = utils.attr("get_processed_key");
  c.get_primitive_value = utils.attr("get_primitive_value");
  c.sorted = py::module_::import("builtins").attr("sorted");
  // These three texts are the keys of every span mapping: make_plan writes them into span
  // templates and get_grouped_band_rules reads them back with s[c.k_min] and the like.
  c.k_min = interned("min");
  c.k_max = interned("max");
  c.k_count = interned("count");
  c.logger = module_logger(m);
  m.attr("logger") = c.logger;
}

// Builds a new rule_class instance for one column pair. The pair is set on the rule and also
// written into its content next to the learnt value under `key`. The grouped builder passes
// "ranges" with a mapping from category to merged spans; the pair builder passes
// "rare_combinations" with a list of source-value mappings.
py::object learnt_two_column_rule(const py::object& rule_class, const py::object& source,
                                  const py::object& target, const char* key, py::object value) {
  joint_miner_log("info", py::str("Processing constraint for columns: {}, {}").format(source, target));
  py::object rule = rule_class();
  assign_two_columns(rule, source, target);
  py::object content = rule.attr("content");
  content[py::str("source_column")] = source;
  content[py::str("target_column")] = target;
  // Moving hands the caller's reference to the content entry without taking another one.
  content[py::str(key)] = std::move(value);
  // Set last, so the rule is only marked learnt once its content has been filled.
  rule.attr("constraint_learned") = true;
  return rule;
}

ClassBuilder register_joint_miner_class(py::module_& m) {
  // The register_joint_miner_* functions add their methods to the builder returned here; the text
  // is the Python class's doc string.
  return ClassBuilder(
      m, "JointRuleMiner",
      "One-pass miner of the batch rules. Spark calls the object on every partition of the training rows "
      "(fields named by `columns`); each call returns the partition's counts, which the builder operations "
      "merge into value-band, grouped-band and rare-pair rules. Category-share rules come from the "
      "column statistics.");
}

// `level` names a method of the logger; the callers pass "info" and "debug".
void joint_miner_log(const char* level, const py::object& message) { state().logger.attr(level)(message); }

void joint_miner_log_timed(const char* text) {
  // `text` must hold exactly one "{}" placeholder, which str.format fills with the local time, as
  // in "Numeric Range Constraints: Start, {}.".
  joint_miner_log("info", py::str(text).format(local_time_iso()));
}

void register_joint_miner_constructor(ClassBuilder& miner) {
  miner.def(
      "__init__",
      {Param("columns", Arg::column_list()), Param("bucket_columns", Arg::column_list()),
       Param("buckets", Arg::any("kept as given; read per partition")),
       Param("categorical_columns", Arg::column_list()),
       Param("categorical_categories", Arg::any("kept as given; read per partition")),
       Param("numerical_range_columns", Arg::any("kept as given; read per partition")),
       Param("catcat_distribution_columns", Arg::any("kept as given; read per partition"))},
      [](py::object self, py::object columns, py::object bucket_columns, py::object buckets,
         py::object categorical_columns, py::object categorical_categories,
         py::object numerical_range_columns, py::object catcat_distribution_columns) {
        // Nothing is copied or checked past what the Param types enforce, so the caller's objects
        // are shared as given.
        self.attr("columns") = columns;
        self.attr("bucket_columns") = bucket_columns;
        self.attr("buckets") = buckets;
        // The stored names differ from the argument names: make_plan reads cat_columns and
        // num_range_columns, and tail_spans also reads num_range_columns.
        self.attr("cat_columns") = categorical_columns;
        self.attr("categorical_categories") = categorical_categories;
        self.attr("num_range_columns") = numerical_range_columns;
        self.attr("catcat_distribution_columns") = catcat_distribution_columns;
      },
      "Stores the arguments as given; a single text given for a list of column names raises TypeError "
      "naming the argument, before anything is stored.\n"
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
