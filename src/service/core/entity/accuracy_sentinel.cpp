// The accuracy sentinel: a gradient-boosting classifier that learns, row by row, whether a customer's
// model classifies a row correctly, trained from the customer's training table and score function,
// stored in a gzip tar archive and read back by the monitoring service for run-time scoring.
//
// `AccuracySentinel` is a plain Python class (state in the instance __dict__, ten fields in a fixed
// order) because the archive holds its pickle and an outside reader rebuilds it without running the
// constructor. Its parts:
//   bind/sentinel/training.cpp       __init__, _balance_data, generate
//   bind/sentinel/score_checks.cpp   _validate_score_probabilities, _validate_score_predictions
//   bind/sentinel/slice_joining.cpp  _split_and_score
//   bind/sentinel/scoring.cpp        _get_probability_dataframe, _get_predicted_labels, _predict
//   bind/sentinel/archive.cpp        create_model_tar
//   bind/sentinel/search.cpp         CustomRandomSearch
// The row-wise kernels are in core/sentinel and run without the GIL.
#include "bind/sentinel/accuracy_sentinel.hpp"

#include <pybind11/pybind11.h>

#include "bind/class_builder.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;
namespace s = orvik::bind::sentinel;
using namespace py::literals;

PYBIND11_MODULE(accuracy_sentinel, m) {
  m.doc() = "The accuracy sentinel: training, random search, run-time scoring and the sentinel archive.";

  auto& L = s::state();
  // Every import comes first, so a missing package fails the load before any process-wide change.
  L.builtins = py::module_::import("builtins");
  L.io = py::module_::import("io");
  L.json = py::module_::import("json");
  L.os = py::module_::import("os");
  L.pickle = py::module_::import("pickle");
  L.sys = py::module_::import("sys");
  L.tarfile = py::module_::import("tarfile");
  L.time = py::module_::import("time");
  L.uuid = py::module_::import("uuid");
  L.warnings = py::module_::import("warnings");
  py::module_::import("enum");
  L.np = py::module_::import("numpy");
  L.pd = py::module_::import("pandas");
  L.sklearn = py::module_::import("sklearn");
  L.gradient_boosting = py::module_::import("sklearn.ensemble").attr("GradientBoostingClassifier");
  L.accuracy_score = py::module_::import("sklearn.metrics").attr("accuracy_score");
  py::module_ model_selection = py::module_::import("sklearn.model_selection");
  L.parameter_sampler = model_selection.attr("ParameterSampler");
  L.randomized_search = model_selection.attr("RandomizedSearchCV");
  L.stratified_kfold = model_selection.attr("StratifiedKFold");
  L.train_test_split = model_selection.attr("train_test_split");
  L.label_encoder = py::module_::import("sklearn.preprocessing").attr("LabelEncoder");
  L.tqdm = py::module_::import("tqdm").attr("tqdm");

  L.warnings.attr("filterwarnings")("ignore", "category"_a = py::handle(PyExc_DeprecationWarning));

  bind::ClassBuilder sentinel(
      m, "AccuracySentinel",
      R"(Predicts, row by row, whether a customer's model classifies the row correctly.
Train with generate(score, training_frame); score at run time with _predict(input_df, probability_column_name).)");
  L.sentinel_cls = sentinel.cls();
  sentinel.attr("RANDOM_STATE", py::int_(111));
  L.np.attr("random").attr("seed")(L.sentinel_cls.attr("RANDOM_STATE"));

  s::register_training(sentinel);
  s::register_score_checks(sentinel);
  s::register_slice_joining(sentinel);
  s::register_scoring(sentinel);
  s::register_archive(sentinel);
  s::register_search(m);

  L.stage_enum = bind::make_enum(m, "DriftModelStage",
                                 {{"READ_TRN_DATA", "READ_TRN_DATA"},
                                  {"SCORE_SPLIT_TRN_DATA", "SCORE_SPLIT_TRN_DATA"},
                                  {"SCORE_SPLIT_TEST_DATA", "SCORE_SPLIT_TEST_DATA"},
                                  {"CREATE_DRIFT_MODEL", "CREATE_DRIFT_MODEL"},
                                  {"CREATE_OPTIMIZED_DRIFT_MODEL", "CREATE_OPTIMIZED_DRIFT_MODEL"},
                                  {"STORE_DRIFT_MODEL", "STORE_DRIFT_MODEL"},
                                  {"DRIFT_MODEL_COMPLETE", "DRIFT_MODEL_COMPLETE"},
                                  {"DRIFT_MODEL_TRAINING_FAILED", "DRIFT_MODEL_TRAINING_FAILED"},
                                  {"POORLY_TRAINED_DRIFT_MODEL", "POORLY_TRAINED_DRIFT_MODEL"}},
                                 "Enumerated type for different stages involved in drift model creation.");
  L.drift_exception = bind::make_exception(m, "DriftException", PyExc_Exception,
                                           "An unsupported scikit-learn version, training data no sentinel "
                                           "can be learnt from, or a predicted class "
                                           "that is not a training label.");
}
