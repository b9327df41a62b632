// The builder's run: sentinel training with the customer's score function and the quality gate, rule
// learning through the service's rule manager, then the archive.
#include <Python.h>

#include "bind/arguments.hpp"
#include "bind/boundary.hpp"
#include "bind/column_checks.hpp"
#include "bind/pyutil.hpp"
#include "bind/sentinel/builder.hpp"
#include "bind/sentinel/missing_labels.hpp"

namespace orvik::bind::sentinel {

namespace {

using namespace pybind11::literals;

constexpr const char* kQualityMessage =
    "The trained drift detection model did not meet quality standards . Drop in accuracy cannot be detected.";

// abs(client - predicted) > threshold, with Python's arithmetic and comparison.
bool gate_fails(const py::object& client, const py::object& predicted, const py::object& threshold) {
  py::object difference =
      owned(PyNumber_Absolute(owned(PyNumber_Subtract(client.ptr(), predicted.ptr())).ptr()));
  return compare_true(difference, threshold, Py_GT);
}

// The gate's switch as the builder's settings read it, so that a field and an argument switch the gate
// alike: "false" and "False" switch it off and "true" and "True" on, where by their truth both would be
// on; any other text is refused, as a list or a frame is. None is off, by its truth.
bool gate_switched_on(py::handle check) {
  if (check.is_none()) return false;
  require_truth_value(check, "check_for_ddm_quality", {"false", "False", "true", "True"});
  if (PyUnicode_Check(check.ptr()))
    return PyUnicode_CompareWithASCIIString(check.ptr(), "true") == 0 ||
           PyUnicode_CompareWithASCIIString(check.ptr(), "True") == 0;
  return truthy(check);
}

void generate_accuracy_sentinel(const py::module_& m, py::object self, py::object score, py::object optimise,
                                py::object callback, py::object progress_bar, py::object batch_size,
                                py::object check_for_ddm_quality, py::object ddm_quality_check_threshold) {
  // Checked before training, not by the gate's comparison after it; the sentinel checks its own
  // arguments before it scores anything.
  // Reached with model drift on only (model_drift_step).
  const bool gate_on = gate_switched_on(check_for_ddm_quality);
  if (gate_on) require_gate_threshold(ddm_quality_check_threshold, "ddm_quality_check_threshold");
  // The field only ever holds a sentinel that finished training and passed the gate: a sentinel whose
  // training or gate broke off, or an earlier one whose training frame has since been refused, must not
  // reach a later archive call.
  py::object accuracy_sentinel;
  bool failed_gate = false;
  try {
    // Said before the training frame is copied; the sentinel would refuse it with the same text.
    py::object label_column = self.attr("label_column");
    refuse_missing_labels(
        one_column(self.attr("training_data_frame"), label_column, {"training table", "the label column"}),
        label_column);
    py::object training_copy = self.attr("training_data_frame").attr("copy")();
    accuracy_sentinel = patchable(m, "AccuracySentinel")(
        self.attr("label_column"), self.attr("feature_columns"), self.attr("categorical_columns"));
    accuracy_sentinel.attr("generate")(score, training_copy, optimise, callback, progress_bar, batch_size);
    if (gate_on) {
      failed_gate =
          gate_fails(accuracy_sentinel.attr("base_client_accuracy"),
                     accuracy_sentinel.attr("base_predicted_accuracy"), ddm_quality_check_threshold);
    }
  } catch (...) {
    self.attr("accuracy_sentinel") = py::none();
    throw;
  }
  if (!failed_gate) {
    self.attr("accuracy_sentinel") = accuracy_sentinel;
    return;
  }
  py::str message(kQualityMessage);
  self.attr("ddm_message") = message;
  if (truthy(self.attr("_enable_data_drift"))) {
    py::dict properties;
    properties["model_drift_enabled"] = "false";
    properties["base_model_accuracy"] = to_plain(accuracy_sentinel.attr("base_client_accuracy"));
    properties["base_predicted_accuracy"] = to_plain(accuracy_sentinel.attr("base_predicted_accuracy"));
    properties["message"] = message;
    self.attr("ddm_properties") = properties;
  }
  self.attr("accuracy_sentinel") = py::none();
  self.attr("_enable_model_drift") = false;
  checked(PyErr_WarnEx(PyExc_UserWarning, kQualityMessage, 1));
}

void require_rule_settings(py::handle two_column_learner_limit, py::handle categorical_unique_threshold) {
  (void)to_real_setting(two_column_learner_limit, "two_column_learner_limit");
  (void)to_real_setting(categorical_unique_threshold, "categorical_unique_threshold");
}

void learn_constraints(const py::module_& m, py::object self, py::object progress_bar,
                       py::object two_column_learner_limit, py::object categorical_unique_threshold,
                       py::object debug, py::object user_overrides) {
  // Reached with data drift on only (data_drift_step).
  py::object manager = patchable(m, "FeatureRuleMgr")();
  py::int_ feature_count(py::len(self.attr("feature_columns")));
  const bool two_columns = compare_true(feature_count, two_column_learner_limit, Py_LE);
  self.attr("constraints") = manager.attr("learn_constraints")(
      self.attr("training_data_frame"), self.attr("feature_columns"), self.attr("categorical_columns"),
      progress_bar, "enable_two_col_learner"_a = two_columns,
      "categorical_unique_threshold"_a = categorical_unique_threshold, "debug"_a = debug,
      "user_overrides"_a = user_overrides);
}

py::object run(py::object self, py::object persist_archive, py::object path_prefix, py::object file_name,
               py::object callback, py::object debug, py::object progress_bar) {
  if (!truthy(self.attr("enable_drift"))) return py::none();
  // The settings of the second step too, so that a field changed since construction is refused before
  // the sentinel is trained.
  require_rule_settings(self.attr("two_column_learner_limit"), self.attr("categorical_unique_threshold"));
  self.attr("generate_accuracy_sentinel")(
      "score"_a = self.attr("score"), "batch_size"_a = self.attr("batch_size"),
      "check_for_ddm_quality"_a = self.attr("check_for_ddm_quality"),
      "ddm_quality_check_threshold"_a = self.attr("ddm_quality_check_threshold"),
      "optimise"_a = self.attr("optimise"), "callback"_a = callback, "progress_bar"_a = progress_bar);
  self.attr("learn_constraints")("two_column_learner_limit"_a = self.attr("two_column_learner_limit"),
                                 "categorical_unique_threshold"_a = self.attr("categorical_unique_threshold"),
                                 "debug"_a = debug, "user_overrides"_a = self.attr("user_overrides"),
                                 "progress_bar"_a = progress_bar);
  if (truthy(persist_archive)) {
    self.attr("create_archive")("path_prefix"_a = path_prefix, "file_name"_a = file_name);
    return py::none();
  }
  return self.attr("get_archive")();
}

}  // namespace

void require_gate_threshold(py::handle threshold, const char* name) {
  if (to_real_setting(threshold, name) < 0) {
    refuse_out_of_range(
        threshold, name,
        "the quality gate's bound is a number from 0 up, since the gap between two accuracies is "
        "never negative: a negative bound would fail every sentinel");
  }
}

// The quality gate's switch keeps its own reading of "false" and "False" (a text), so it is read there.
constexpr const char* kGateSwitch =
    "the quality gate's switch: True, False, a number or None, or one of the texts \"false\", \"False\", "
    "\"true\" and \"True\"; read by the entry";

// Each step of a run first asks whether its drift is on: off, it does nothing and changes nothing, whatever
// it is given.
std::optional<py::object> drift_step(py::handle self, const char* switch_name) {
  if (truthy(self.attr(switch_name))) return std::nullopt;
  return py::none();
}
std::optional<py::object> model_drift_step(py::handle self, const py::tuple&) {
  return drift_step(self, "_enable_model_drift");
}
std::optional<py::object> data_drift_step(py::handle self, const py::tuple&) {
  return drift_step(self, "_enable_data_drift");
}

constexpr FirstStep kModelDriftStep{
    &model_drift_step,
    "with model drift off (_enable_model_drift false) it returns None before the "
    "arguments are checked"};
constexpr FirstStep kDataDriftStep{
    &data_drift_step,
    "with data drift off (_enable_data_drift false) it returns None before the "
    "arguments are checked"};

void register_builder_run(ClassBuilder& cls, const py::module_& m) {
  // One list for every call that leaves `user_overrides` out; the builder never changes it.
  py::list no_overrides;
  cls.def(
         "generate_accuracy_sentinel", kModelDriftStep,
         {Param("score", Arg::any("handed to AccuracySentinel.generate, which checks it")),
          Param("optimise", py::bool_(true), Arg::truth()),
          Param("callback", py::none(), Arg::callable().or_none()),
          Param("progress_bar", py::bool_(true), Arg::truth()),
          Param("batch_size", py::int_(5000), Arg::integer()),
          Param("check_for_ddm_quality", py::bool_(true), Arg::any(kGateSwitch)),
          Param("ddm_quality_check_threshold", py::float_(0.3),
                Arg::any("a real number from 0 up, checked only with the gate on"))},
         [m](py::object self, py::object score, py::object optimise, py::object callback,
             py::object progress_bar, py::object batch_size, py::object check, py::object threshold) {
           generate_accuracy_sentinel(m, self, score, optimise, callback, progress_bar, batch_size, check,
                                      threshold);
         },
         R"(Trains the sentinel on a copy of the training frame and applies the quality gate; returns None.
score: the customer's score function (see AccuracySentinel.generate).
optimise: run the random search of the classifier's settings.
callback: None, or the progress callable handed to AccuracySentinel.generate.
progress_bar: show progress bars on standard output.
batch_size: the most rows per call of score.
check_for_ddm_quality: apply the quality gate: True, False or a number, read by its truth (None is off), or one of the texts "false" and "False" (off) and "true" and "True" (on), as the settings read it; any other text, a list or a frame raises TypeError naming it, before training.
ddm_quality_check_threshold: a sentinel whose predicted accuracy differs from the customer model's by more than this is dropped, with a UserWarning, and model drift is switched off for the builder. With the gate on, a value that is no real number (its text among them) raises TypeError naming it, and NaN or a negative number ValueError naming it, before training.
With model drift off (a "regression" builder, or after a failed quality gate) it returns None at once: nothing is checked or changed. With model drift on, a training frame whose label column lacks a label in some rows (None, NaN or pandas' NA) raises ValueError naming the column and how many rows lack one, before training (as AccuracySentinel.generate does): fill in those labels or drop those rows first.)")
      .def(
          "learn_constraints", kDataDriftStep,
          {Param("progress_bar", py::bool_(true), Arg::truth()),
           Param("two_column_learner_limit", py::int_(200), Arg::real_number()),
           Param("categorical_unique_threshold", py::float_(0.8), Arg::real_number()),
           Param("debug", py::bool_(false), Arg::truth()),
           Param("user_overrides", no_overrides, Arg::any("handed to the rule manager"))},
          [m](py::object self, py::object progress_bar, py::object limit, py::object threshold,
              py::object debug, py::object user_overrides) {
            learn_constraints(m, self, progress_bar, limit, threshold, debug, user_overrides);
          },
          R"(Learns the data rules of the training frame through the rule manager into constraints; returns None.
progress_bar: handed to the rule manager.
two_column_learner_limit: two-column rules are learnt only when there are at most this many feature columns.
categorical_unique_threshold: handed to the rule manager.
debug: handed to the rule manager.
user_overrides: handed to the rule manager.
With data drift off it returns None at once: nothing is checked or changed. A two_column_learner_limit or categorical_unique_threshold that is no real number (its text among them) raises TypeError naming it, and one of NaN ValueError naming it, before the rule manager is called.)")
      .def("run",
           {Param("persist_archive", py::bool_(false), Arg::truth()),
            Param("path_prefix", py::str("."), Arg::exact_str()),
            Param("file_name", py::str("accuracy_sentinel.tar.gz"), Arg::exact_str()),
            Param("callback", py::none(), Arg::callable().or_none()),
            Param("debug", py::bool_(false), Arg::truth()),
            Param("progress_bar", py::bool_(true), Arg::truth())},
           &run,
           R"(Trains the sentinel, learns the rules and hands out the archive.
persist_archive: true writes the archive to file_name and returns None; false returns its bytes (None when there is nothing to archive).
path_prefix: the directory created before the file is written (text).
file_name: the archive's path, not joined to path_prefix (text).
callback: the progress callable of sentinel training.
debug: handed to the rule manager.
progress_bar: show progress bars on standard output.
The rule learning settings are checked as learn_constraints checks them before the sentinel is trained; with model drift on, a label missing in some rows of the training frame is refused as generate_accuracy_sentinel refuses it, before anything is trained or written.)");
}

}  // namespace orvik::bind::sentinel
