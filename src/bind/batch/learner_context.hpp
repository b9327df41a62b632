// Parts of the learner module: what it holds of its neighbours, shared by the parts that build its
// classes, and the progress pattern of its rule-by-rule steps.
//
// The learner builds one class per learning step; every step reads the same vocabulary members,
// utilities and rule classes, and writes through the same module logger.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>

#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"

namespace orvik::bind::batch::learner {

namespace py = pybind11;

struct State {
  py::object logger;
  py::object debug_level;         // logging.DEBUG
  py::object categorical;         // ColumnType.CATEGORICAL
  py::object numeric_discrete;    // ColumnType.NUMERIC_DISCRETE
  py::object numeric_continuous;  // ColumnType.NUMERIC_CONTINUOUS
  py::object single_column;       // ConstraintKind.SINGLE_COLUMN.value
  py::object two_column;          // ConstraintKind.TWO_COLUMN.value
  py::object check_user_override;
  py::object get_max_bins_for_column;
  py::object get_tail_thresholds;
  py::object data_column;
  py::object feature_rule_set;
  py::object value_band_rule;
  py::object label_share_rule;
  py::object grouped_band_rule;
  py::object pair_cooccurrence_rule;
  py::object pandas;
  py::object numpy;
  py::object json;
  py::object time;
  py::object sorted;
  // The classes of this module, as registered.
  py::object feature_rule_learner;
  py::object col_stats_computer;
  py::object single_col_ctr_learner;
  py::object two_col_ctr_learner;
  py::object constraint_learner;
  // Their private methods that the entries call, as mangled.
  py::str validate_params;     // ColStatsComputer.__validate_params
  py::str compute_summary_df;  // FeatureRuleLearner.__compute_summary_df
};

inline State& state() { return module_state<State>(); }

// Imports what the module needs when it loads and creates its logger (`logger`).
void load_state(py::module_& m);

void learner_log(const py::object& text);

// A column of the categorical side: its dtype equals CATEGORICAL or NUMERIC_DISCRETE.
bool is_categorical_side(py::handle dtype);

// Wall clock in milliseconds, a real number, as the progress lines report it.
double wall_clock_ms();

// A learning step's own parts, handed to it by FeatureRuleLearner, which checked them.
inline constexpr const char* kHandedByLearner = "handed over by FeatureRuleLearner, which checked it";

// A learning step: the class `name` in `m`, derived from FeatureRuleLearner, with the constructor every
// step shares (the column lists checked, then its arguments stored in their fixed order).
ClassBuilder learning_step_class(py::module_& m, const char* name, const char* doc);

// Sets the declared annotation texts of the method `name` of `cls`, which its signature then shows.
void annotate(py::handle cls, const char* name,
              std::initializer_list<std::pair<const char*, const char*>> texts);

// The progress of a rule-by-rule list of `total` items: a header line, one line per item filled with
// its position counted from 1, `total`, the fields `learn_item(i)` returns and the milliseconds the item
// took, and the status every fifth item and once after the last (also for an empty list).
template <typename LearnItem>
void learning_loop(py::handle callback, const char* header, const char* line_format,
                   const char* status_format, std::size_t total, LearnItem&& learn_item) {
  learner_log(py::str(header));
  for (std::size_t i = 0; i < total; ++i) {
    const double start = wall_clock_ms();
    py::tuple fields = learn_item(i);
    py::list values;
    values.append(py::int_(i + 1));
    values.append(py::int_(total));
    for (py::handle f : fields) values.append(f);
    values.append(py::float_(wall_clock_ms() - start));
    learner_log(py::str(line_format).attr("format")(*values));
    if ((i + 1) % 5 == 0) callback(py::arg("status") = py::str(status_format).format(i + 1, total));
  }
  callback(py::arg("status") = py::str(status_format).format(total, total));
}

// The categorical pair selection of both learning paths: every unordered pair of two different names of
// `side` once, source before target in `side`'s order; then the pairs whose approximate distinct counts
// (looked up in the rule set's `columns`) multiply to at most `max_distinct_categories`.
py::list pair_candidates(const py::list& side);
py::list kept_pairs(py::object columns, const py::list& candidates, py::object max_distinct_categories);

void register_feature_rule_learner(py::module_& m);
void register_col_stats_computer(py::module_& m);
void register_single_col_learner(py::module_& m);
void register_two_col_learner(py::module_& m);
void register_constraint_learner(py::module_& m);

}  // namespace orvik::bind::batch::learner
