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
#include "bind/sentinel/sentinel.hpp"

namespace sentinel = orvik::bind::sentinel;

PYBIND11_MODULE(accuracy_sentinel, m) {
  m.doc() = "The accuracy sentinel: training, random search, run-time scoring and the sentinel archive.";
  // Every import comes first, so a missing package fails the load before any process-wide change.
  sentinel::load_state();
  sentinel::load_warning_filter();
  orvik::bind::ClassBuilder cls = sentinel::register_sentinel_class(m);
  sentinel::load_numpy_seed();
  sentinel::register_training(cls);
  sentinel::register_score_checks(cls);
  sentinel::register_slice_joining(cls);
  sentinel::register_scoring(cls);
  sentinel::register_archive(cls);
  sentinel::register_search(m);
  sentinel::register_stage_enum(m);
  sentinel::register_drift_exception(m);
}
