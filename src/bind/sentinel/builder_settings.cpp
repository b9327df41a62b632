// Settings of the sentinel builder: the constructor reads the notebook's settings mapping with its
// defaults, and the validation refuses a problem type or column lists that training cannot use, each
// with its fixed text, before anything is trained.
#include <Python.h>

#include "bind/arguments.hpp"
#include "bind/boundary.hpp"
#include "bind/column_checks.hpp"
#include "bind/document_form.hpp"
#include "bind/document_spelling.hpp"
#include "bind/pyutil.hpp"
#include "bind/sentinel/builder.hpp"
#include "bind/settings_forms.hpp"

namespace orvik::bind::sentinel {

namespace {

using namespace pybind11::literals;

py::list texts(std::initializer_list<const char*> items) {
  py::list out;
  for (const char* item : items) out.append(py::str(item));
  return out;
}

// `a == b` as Python evaluates it (no identity shortcut).
bool equals(py::handle a, py::handle b) { return compare_true(a, b, Py_EQ); }

// list(set(names) - set(known)): the names that are not among `known`, in no fixed order.
py::list missing_names(const py::object& names, const py::object& known) {
  return py::list(owned(PyNumber_Subtract(py::set(names).ptr(), py::set(known).ptr())));
}

bool exactly_list(py::handle value) { return Py_TYPE(value.ptr()) == &PyList_Type; }

// Every spelling of "no" that notebooks use for the quality gate switch; anything else, None included,
// leaves the gate on.
bool quality_check_setting(const py::object& value) {
  return !(equals(value, Py_False) || equals(value, py::str("false")) || equals(value, py::str("False")) ||
           equals(value, py::int_(0)));
}

py::list model_drift_types() { return texts({"binary", "multiclass"}); }
py::list data_drift_types() { return texts({"binary", "multiclass", "regression"}); }

// The validation's first test: a problem type of neither list is refused before the frame is looked at.
void refuse_unsupported_problem_type(const py::object& problem_type) {
  py::list model_types = model_drift_types();
  py::list data_types = data_drift_types();
  if (contains(model_types, problem_type) || contains(data_types, problem_type)) return;
  raise_plain(py::str("Drift detection is not supported for {}. Supported types for model drift are: {}. "
                      "Supported types for data drift are: {}")
                  .format(problem_type, model_types, data_types));
}

std::optional<py::object> problem_type_step(py::handle, const py::tuple& given) {
  refuse_unsupported_problem_type(given[1].attr("get")("problem_type"));
  return std::nullopt;
}

constexpr FirstStep kProblemTypeStep{&problem_type_step,
                                     "the settings' problem type is validated (Exception) before "
                                     "training_data_frame is checked"};

void validate_drift_input(py::object self, py::object training_data_frame, py::object drift_detection_input) {
  py::object get = drift_detection_input.attr("get");
  // A problem type of neither list was refused by the first step.
  py::object problem_type = get("problem_type");
  if (contains(model_drift_types(), problem_type)) self.attr("_enable_model_drift") = true;
  if (contains(data_drift_types(), problem_type)) self.attr("_enable_data_drift") = true;

  py::list column_labels(training_data_frame.attr("columns"));
  py::object label_column = get("label_column");
  if (!contains(column_labels, label_column)) {
    raise_plain(py::str("'label_column':{} missing in training data").format(label_column));
  }

  py::object feature_columns = get("feature_columns");
  if (feature_columns.is_none() || !exactly_list(feature_columns) || py::len(feature_columns) == 0) {
    raise_plain(py::str("'feature_columns should be a non empty list"));
  }
  py::list missing_features = missing_names(feature_columns, column_labels);
  if (py::len(missing_features) > 0) {
    raise_plain(py::str("Feature columns missing in training data.Details:{}").format(missing_features));
  }

  py::object categorical_columns = get("categorical_columns");
  if (categorical_columns.is_none()) return;
  if (!exactly_list(categorical_columns)) {
    raise_plain(py::str("'categorical_columns' should be a list of values"));
  }
  if (py::len(categorical_columns) == 0) return;
  py::list stray = missing_names(categorical_columns, feature_columns);
  if (py::len(stray) > 0) {
    raise_plain(
        py::str("'categorical_columns' should be subset of feature columns.Details:{}").format(stray));
  }
}

// A label the frame holds twice would be read as a frame of two columns, and fail only in training.
void refuse_repeated_label(const py::object& training_dataframe, const py::object& label_column) {
  if (!contains(py::list(training_dataframe.attr("columns")), label_column)) return;
  require_columns(training_dataframe, py::make_tuple(label_column), {"training table", "the label column"});
}

void builder_init(const py::object& builder_class, py::object self, py::object training_dataframe,
                  py::object drift_detection_input) {
  // The settings were held to their form by the declaration, whether or not they switch the builder on: a
  // key spelt near one the builder reads would otherwise count as absent and its default run silently, and
  // a switch given as text would count as true whatever it says.
  py::object get = drift_detection_input.attr("get");
  self.attr("enable_drift") = get("enable_drift", true);
  if (!truthy(self.attr("enable_drift"))) return;
  self.attr("_enable_model_drift") = false;
  self.attr("_enable_data_drift") = false;
  // The builder's own validation tests the problem type first and then reads the frame's column labels,
  // so the problem type is refused before the frame is named; a subclass's own validation decides which
  // problem types it takes.
  if (py::type::of(self).attr("_validate_drift_input").is(builder_class.attr("_validate_drift_input")))
    refuse_unsupported_problem_type(get("problem_type"));
  // A value without column labels has always failed at reading them with AttributeError, which callers keep
  // catching; any other frame that is no pandas one, TypeError. Named as the constructor's argument.
  require_pandas_frame(training_dataframe, "training_dataframe",
                       py::hasattr(training_dataframe, "columns") ? PyExc_TypeError : PyExc_AttributeError);
  // Through the object, so a subclass's own validation is the one that runs.
  self.attr("_validate_drift_input")(training_dataframe, drift_detection_input);
  refuse_repeated_label(training_dataframe, get("label_column"));

  self.attr("training_data_frame") = training_dataframe;
  self.attr("label_column") = get("label_column");
  self.attr("feature_columns") = get("feature_columns");
  self.attr("categorical_columns") = get("categorical_columns");
  self.attr("accuracy_sentinel") = py::none();
  self.attr("constraints") = py::none();
  self.attr("ddm_message") = py::none();
  self.attr("ddm_properties") = py::none();

  py::object model_drift = get("model_drift", py::dict());
  py::object model_get = model_drift.attr("get");
  self.attr("optimise") = model_get("optimise", true);
  self.attr("score") = model_get("score");
  // The number settings are refused here, naming their key, rather than by the run: a text would
  // otherwise fail only after the sentinel was trained, or with an error naming no setting.
  py::object batch_size = model_get("batch_size", 5000);
  if (require_integer(batch_size, "model_drift[\"batch_size\"]") < 1) {
    refuse_out_of_range(batch_size, "model_drift[\"batch_size\"]",
                        "the most rows per call of the score function is a whole number from 1, since a "
                        "batch of no rows would never advance");
  }
  self.attr("batch_size") = batch_size;
  const bool check_for_ddm_quality = quality_check_setting(model_get("check_for_ddm_quality", true));
  self.attr("check_for_ddm_quality") = check_for_ddm_quality;
  py::object threshold = model_get("ddm_quality_check_threshold", 0.3);
  // Read only by the quality gate.
  if (check_for_ddm_quality)
    require_gate_threshold(threshold, "model_drift[\"ddm_quality_check_threshold\"]");
  self.attr("ddm_quality_check_threshold") = threshold;

  py::object data_drift = get("data_drift", py::dict());
  py::object data_get = data_drift.attr("get");
  py::object limit = data_get("two_column_learner_limit", 200);
  (void)to_real_setting(limit, "data_drift[\"two_column_learner_limit\"]");
  self.attr("two_column_learner_limit") = limit;
  py::object unique_threshold = data_get("categorical_unique_threshold", 0.8);
  (void)to_real_setting(unique_threshold, "data_drift[\"categorical_unique_threshold\"]");
  self.attr("categorical_unique_threshold") = unique_threshold;
  self.attr("user_overrides") = data_get("user_overrides", py::list());
}

}  // namespace

void load_builder_names(py::module_& m) {
  for (const char* name : {"io", "json", "pickle", "tarfile", "warnings", "sklearn"})
    py::module_::import(name);
  // The rule manager first, then the sentinel, whose module installs its process-wide warning filter
  // and random seed when it loads.
  m.attr("FeatureRuleMgr") = py::module_::import("service.core.constraints.manager").attr("FeatureRuleMgr");
  m.attr("AccuracySentinel") =
      py::module_::import("service.core.entity.accuracy_sentinel").attr("AccuracySentinel");
}

ClassBuilder register_builder_class(py::module_& m) {
  return ClassBuilder(
      m, "SentinelBuilder",
      "\n        Wrapper class to validate the input and provide methods to train drift model "
      "and archive it. This class is packaged in orvik_dralk_utils library and used in "
      "notebook.\n    ");
}

void register_builder_settings(ClassBuilder& cls) {
  py::object builder_class = cls.cls();
  cls.def(
         "__init__",
         {Param(
              "training_dataframe",
              Arg::any("a pandas frame, checked once the settings switch drift on and name a problem type")),
          Param("drift_detection_input",
                Arg::mapping(settings::builder_settings_form(), "settings", settings::kSettingsFix))},
         [builder_class](py::object self, py::object training_dataframe, py::object drift_detection_input) {
           builder_init(builder_class, self, training_dataframe, drift_detection_input);
         },
         R"(Reads the settings mapping and validates it against the training frame.
training_dataframe: the pandas training table (kept, not copied; the sentinel trains on a copy).
drift_detection_input: the settings mapping; the keys read, with their defaults:
  "enable_drift" (True): False, 0 or None makes the builder inert: nothing but the settings' form is checked and run() returns None.
  "problem_type" (required): "binary" or "multiclass" (sentinel and rules) or "regression" (rules only).
  "label_column" (required): a column of training_dataframe, held once.
  "feature_columns" (required): a non-empty list of columns of training_dataframe.
  "categorical_columns" (None): a list of feature columns that hold categories.
  "model_drift" ({}): a mapping of the sentinel's settings:
    "score" (None): the customer's score function; training raises without one. Called with a frame of
      at most batch_size rows, it returns (probabilities, predictions) as two NumPy arrays of shapes
      (rows, classes) and (rows,).
    "optimise" (True): run the random search of the classifier's settings.
    "batch_size" (5000): the most rows per call of score.
    "check_for_ddm_quality" (True): apply the quality gate; False, 0, "false" and "False" switch it off.
    "ddm_quality_check_threshold" (0.3): the largest allowed |client accuracy - predicted accuracy|.
  "data_drift" ({}): a mapping of the rule learning's settings:
    "two_column_learner_limit" (200): two-column rules are learnt only for at most this many features.
    "categorical_unique_threshold" (0.8): handed to the rule manager.
    "user_overrides" ([]): handed to the rule manager.
Other keys are ignored, except that a key spelt near a key read at its level (a slip of a letter or two, or of letter case) while that key is absent raises ValueError naming both.
The settings are held to their form before anything else, an inert builder's included: AttributeError naming the key (or the argument) when drift_detection_input, "model_drift" or "data_drift" is no mapping; TypeError naming the key when "enable_drift" or "optimise" is a text (a switch takes True or False, or a number; "no" and "false" would count as true) or an array (which has no single truth value), when "check_for_ddm_quality" is an array or a text other than "false", "False", "true" and "True", or when "score" is neither None nor a callable.
Then, in this order: a plain Exception when "problem_type" is none of the three (before training_dataframe is looked at); AttributeError when training_dataframe has no column labels (None, a list, a Series) and TypeError when it is another frame that is no pandas one; a plain Exception for the first other invalid setting; ValueError naming the label column when training_dataframe holds it twice; TypeError naming the key and the value's type when "batch_size" is no integer (a truth value is none), or "two_column_learner_limit", "categorical_unique_threshold" or (with the quality gate on) "ddm_quality_check_threshold" is no real number (a number given as text among them); ValueError naming the key when "batch_size" is below 1 or beyond what 64 bits hold, when one of those three numbers is NaN, or when "ddm_quality_check_threshold" (with the gate on) is negative.)")
      .def(
          "_validate_drift_input", kProblemTypeStep,
          {Param("training_data_frame", Arg::pandas_frame()),
           Param("drift_detection_input",
                 Arg::mapping(settings::builder_settings_form(), "settings", settings::kSettingsFix)
                     .read_by_first_step())},
          &validate_drift_input,
          R"(Switches on the problem type's drifts; raises the fixed error of the first setting that training cannot use, the problem type's before training_data_frame is checked.
training_data_frame: the training table whose column labels the settings must name.
drift_detection_input: the settings mapping (see the constructor).)");
}

}  // namespace orvik::bind::sentinel
