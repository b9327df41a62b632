/*
 * Fills, when the learner module loads, the one State that every learner part reads: standard and
 * data-library modules, ColumnType and ConstraintKind members, utility functions, the rule
 * classes, DataColumn and FeatureRuleSet, and then the module logger. Every helper here reads that
 * State, so load_state must run before any of them and before the registrations.
 * learning_step_class gives each rule-by-rule step the same base class and constructor. annotate
 * sets declared parameter texts on a method that has already been registered.
 */
#include "bind/batch/learner_context.hpp"

#include <string>

#include "bind/arguments.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::batch::learner {

void load_state(py::module_& m) {
  // Python's and the data libraries' modules first, then the system's own: a missing one fails the load.
  State& c = state();
  c.time = py::module_::import("time");
  c.json = py::module_::import("json");
  // Imported only so that a missing module fails the load; nothing of them is kept.
  for (const char* name : {"datetime", "itertools", "typing"}) py::module_::import(name);
  c.debug_level = py::module_::import("logging").attr("DEBUG");
  c.numpy = py::module_::import("numpy");
  c.pandas = py::module_::import("pandas");
  c.sorted = py::module_::import("builtins").attr("sorted");

  // load joins this package prefix with a submodule name and takes one attribute of that module.
  const std::string pkg = "orvik_dralk_utils.drift.batch.constraints.";
  auto load = [&pkg](const char* module, const char* name) {
    return py::module_::import((pkg + module).c_str()).attr(name);
  };
  c.pair_cooccurrence_rule = rule_class_of(kPairCooccurrence);
  c.label_share_rule = rule_class_of(kLabelShare);
  c.grouped_band_rule = rule_class_of(kGroupedBand);
  c.data_column = load("column", "DataColumn");
  c.feature_rule_set = load("entity", "FeatureRuleSet");
  c.value_band_rule = rule_class_of(kValueBand);

  py::module_ constants = py::module_::import("orvik_dralk_utils.drift.batch.util.constants");
  py::object column_type = constants.attr("ColumnType");
  c.categorical = column_type.attr("CATEGORICAL");
  c.numeric_discrete = column_type.attr("NUMERIC_DISCRETE");
  c.numeric_continuous = column_type.attr("NUMERIC_CONTINUOUS");
  // The kinds are kept as their .value, not as the enum members.
  c.single_column = constants.attr("ConstraintKind").attr("SINGLE_COLUMN").attr("value");
  c.two_column = constants.attr("ConstraintKind").attr("TWO_COLUMN").attr("value");

  py::module_ utils = py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  c.check_user_override = utils.attr("check_user_override");
  c.get_max_bins_for_column = utils.attr("get_max_bins_for_column");
  c.get_tail_thresholds = utils.attr("get_tail_thresholds");

  c.logger = module_logger(m);
  m.attr("logger") = c.logger;
}

void learner_log(const py::object& text) { state().logger.attr("info")(text); }

bool is_categorical_side(py::handle dtype) {
  const State& c = state();
  return dtype.equal(c.categorical) || dtype.equal(c.numeric_discrete);
}

// time.time() is in seconds; learning_loop subtracts two readings to get the milliseconds an item
// took.
double wall_clock_ms() { return to_real(state().time.attr("time")()) * 1000.0; }

void annotate(py::handle cls, const char* name,
              std::initializer_list<std::pair<const char*, const char*>> texts) {
  py::dict annotations;
  for (const auto& [param, text] : texts) annotations[param] = py::str(text);
  // The function is looked up in the class's own __dict__, so the method must be defined on cls
  // itself and not inherited; any annotations it already had are replaced as a whole.
  cls.attr("__dict__")[name].attr("__annotations__") = annotations;
}

namespace {

// The fields every learning step starts with, in their stored order, after the column lists are
// checked.
constexpr const char* kLearningStepInitDoc =
    "Made by FeatureRuleLearner's entries, one per learning step; stores its arguments as given.\n"
    "ctrset: the FeatureRuleSet being filled, kept as constraint_set.\n"
    "training_data: the Spark DataFrame of the training rows with their bucket columns.\n"
    "feature_columns, categorical_columns: lists of column names (exactly lists).\n"
    "callback: the progress callable.";

// Unlike ColStatsComputer's constructor, this one stores no summary table.
void init_learning_step(py::object self, py::object ctrset, py::object training_data,
                        py::object feature_columns, py::object categorical_columns, py::object callback) {
  self.attr("constraint_set") = ctrset;
  self.attr("training_data") = training_data;
  self.attr("feature_columns") = feature_columns;
  self.attr("categorical_columns") = categorical_columns;
  self.attr("callback") = callback;
}

}  // namespace

ClassBuilder learning_step_class(py::module_& m, const char* name, const char* doc) {
  // Reads feature_rule_learner from state, so FeatureRuleLearner must be registered before any
  // learning step. The builder is returned so the step can add its own methods.
  ClassBuilder builder(m, name, doc, py::make_tuple(state().feature_rule_learner));
  builder.def(
      "__init__",
      {Param("ctrset", Arg::any(kHandedByLearner)), Param("training_data", Arg::any(kHandedByLearner)),
       Param("feature_columns", Arg::exact_list()), Param("categorical_columns", Arg::exact_list()),
       Param("callback", Arg::any(kHandedByLearner))},
      &init_learning_step, kLearningStepInitDoc);
  return builder;
}

}  // namespace orvik::bind::batch::learner
