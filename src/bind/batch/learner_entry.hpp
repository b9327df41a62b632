// The learning call that both entry operations of FeatureRuleLearner share: the options as checked,
// the preparation up to the bucketed frame, and the learning options recorded on the rule set.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik::bind::batch::learner {

namespace py = pybind11;

struct LearningOptions {
  py::object enable_two_col_learner;
  py::float_ categorical_unique_threshold;
  py::object max_distinct_categories;
  py::object max_ranges_modifier;
  py::float_ tail_discard_threshold;
  py::object user_overrides;
};

// Converts the two thresholds to real numbers, then requires `max_distinct_categories` to be exactly an
// integer; all before any work.
LearningOptions read_options(py::object enable_two_col_learner, py::object categorical_unique_threshold,
                             py::object max_distinct_categories, py::object max_ranges_modifier,
                             py::object tail_discard_threshold, py::object user_overrides);

// What the one-pass path keeps of the bucketing: the bucket column names in bucketing order, and per
// bucketized column its (lower edge, upper edge) pairs by bucket index.
struct Bucketing {
  py::list bucket_columns;
  py::dict buckets;
};

// Summary table, status, new rule set, row count, column statistics and bucket columns. With
// `one_pass` set, the column statistics are framed by their start and complete lines and `bucketing`
// is filled. Returns the row count.
py::object prepare_learning(py::object self, const LearningOptions& options, bool one_pass,
                            Bucketing* bucketing);

// Records the learning options on the rule set and returns the rule set.
py::object finish_learning(py::object self, const LearningOptions& options);

// FeatureRuleLearner.learn_constraints_v2, the one-pass entry (bind/batch/learner_one_pass.cpp).
py::object learn_constraints_v2(py::object self, py::object enable_two_col_learner,
                                py::object categorical_unique_threshold, py::object max_distinct_categories,
                                py::object max_ranges_modifier, py::object tail_discard_threshold,
                                py::object user_overrides);

}  // namespace orvik::bind::batch::learner
