#include "bind/batch/learner_context.hpp"

#include <string>

#include "bind/pyutil.hpp"

namespace orvik::bind::learner {

LearnerContext& context() {
  static LearnerContext* c = new LearnerContext();  // never freed: no Python object in C++ static destruction
  return *c;
}

void load_context(py::module_& m) {
  // The runtime's and data libraries' modules first, then the system's own: a missing one fails the load.
  LearnerContext& c = context();
  c.time = py::module_::import("time");
  c.json = py::module_::import("json");
  for (const char* name : {"datetime", "logging", "itertools", "typing"}) py::module_::import(name);
  c.numpy = py::module_::import("numpy");
  c.pandas = py::module_::import("pandas");

  const char* pkg = "orvik_dralk_utils.drift.batch.constraints.";
  auto load = [pkg](const char* module, const char* name) {
    return py::module_::import((std::string(pkg) + module).c_str()).attr(name);
  };
  c.pair_cooccurrence_rule = load("pair_cooccurrence_rule", "PairCooccurrenceRule");
  c.label_share_rule = load("label_share_rule", "LabelShareRule");
  c.grouped_band_rule = load("grouped_band_rule", "GroupedBandRule");
  c.data_column = load("column", "DataColumn");
  c.feature_rule_set = load("entity", "FeatureRuleSet");
  c.value_band_rule = load("value_band_rule", "ValueBandRule");

  py::module_ constants = py::module_::import("orvik_dralk_utils.drift.batch.util.constants");
  c.categorical = constants.attr("ColumnType").attr("CATEGORICAL");
  c.numeric_discrete = constants.attr("ColumnType").attr("NUMERIC_DISCRETE");
  c.numeric_continuous = constants.attr("ColumnType").attr("NUMERIC_CONTINUOUS");
  c.single_column = constants.attr("ConstraintKind").attr("SINGLE_COLUMN").attr("value");
  c.two_column = constants.attr("ConstraintKind").attr("TWO_COLUMN").attr("value");

  py::module_ utils = py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  c.check_user_override = utils.attr("check_user_override");
  c.get_max_bins_for_column = utils.attr("get_max_bins_for_column");
  c.get_tail_thresholds = utils.attr("get_tail_thresholds");

  c.logger = module_logger(m);
  m.attr("logger") = c.logger;
}

void log_info(py::handle text) { context().logger.attr("info")(text); }

bool is_categorical_side(py::handle dtype) {
  const LearnerContext& c = context();
  return dtype.equal(c.categorical) || dtype.equal(c.numeric_discrete);
}

double now_ms() { return to_real(context().time.attr("time")()) * 1000.0; }

void sign_method(py::handle cls, const char* name, std::initializer_list<SignedParam> params) {
  py::module_ inspect = import_cached("inspect");
  py::object parameter = inspect.attr("Parameter");
  py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
  py::list items;
  py::dict annotations;
  items.append(parameter("self", kind));
  for (const SignedParam& p : params) {
    py::dict kw;
    if (p.annotation != nullptr) {
      kw["annotation"] = py::str(p.annotation);
      annotations[p.name] = py::str(p.annotation);
    }
    if (p.default_value) kw["default"] = p.default_value;
    items.append(parameter(p.name, kind, **kw));
  }
  py::object method = cls.attr("__dict__")[name];
  method.attr("__signature__") = inspect.attr("Signature")(items);
  method.attr("__annotations__") = annotations;
}

void require_column_lists(py::handle feature_columns, py::handle categorical_columns) {
  require_list(feature_columns, "feature_columns");
  require_list(categorical_columns, "categorical_columns");
}

}  // namespace orvik::bind::learner
