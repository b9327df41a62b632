// The accuracy sentinel: a gradient-boosting classifier that learns, row by row, whether a customer's
// model classifies a row correctly, trained from the customer's training table and score function,
// stored in a gzip tar archive and read back by the monitoring service for run-time scoring.
//
// `AccuracySentinel` is a plain Python class (state in the instance __dict__, ten fields in a fixed
// order) because the archive holds its pickle and an outside reader rebuilds it without running the
// constructor. Its parts:
//   bind/sentinel/sentinel_common.cpp  the imports, the class and its RANDOM_STATE, DriftModelStage,
//                                      DriftException, and the helpers the parts share
//   bind/sentinel/training.cpp         __init__, _balance_data, generate
//   bind/sentinel/score_checks.cpp     _validate_score_probabilities, _validate_score_predictions
//   bind/sentinel/slice_joining.cpp    _split_and_score
//   bind/sentinel/scoring.cpp          _get_probability_dataframe, _get_predicted_labels, _predict
//   bind/sentinel/archive.cpp          create_model_tar
//   bind/sentinel/search.cpp           CustomRandomSearch
// The row-wise kernels are in core/sentinel and run without the GIL.
#include "bind/sentinel/accuracy_sentinel.hpp"

namespace s = orvik::bind::sentinel;

PYBIND11_MODULE(accuracy_sentinel, m) {
  m.doc() = "The accuracy sentinel: training, random search, run-time scoring and the sentinel archive.";
  // Every import comes first, so a missing package fails the load before any process-wide change.
  s::load_state();
  s::load_warning_filter();
  orvik::bind::ClassBuilder sentinel = s::register_sentinel_class(m);
  s::load_numpy_seed();
  s::register_training(sentinel);
  s::register_score_checks(sentinel);
  s::register_slice_joining(sentinel);
  s::register_scoring(sentinel);
  s::register_archive(sentinel);
  s::register_search(m);
  s::register_stage_enum(m);
  s::register_drift_exception(m);
}
