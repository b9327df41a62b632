// What the learner module holds of its neighbours, shared by the parts that build its classes.
//
// The learner builds one class per learning step; every step reads the same vocabulary members,
// utilities and rule classes, and writes through the same module logger.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>

namespace orvik::bind::learner {

namespace py = pybind11;

struct LearnerContext {
  py::object logger;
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
  // The classes of this module, as registered.
  py::object feature_rule_learner;
  py::object col_stats_computer;
  py::object single_col_ctr_learner;
  py::object two_col_ctr_learner;
};

LearnerContext& context();

// Imports what the module needs when it loads and creates its logger (`logger`).
void load_context(py::module_& m);

void log_info(py::handle text);

// A column of the categorical side: its dtype equals CATEGORICAL or NUMERIC_DISCRETE.
bool is_categorical_side(py::handle dtype);

// Wall clock in milliseconds, a real number, as the progress lines report it.
double now_ms();

// The progress of a rule-by-rule list of `total` items: a header line, one line per item filled with
// its position counted from 1, `total`, the fields `learn_item(i)` returns and the milliseconds the item
// took, and the status every fifth item and once after the last (also for an empty list).
template <typename LearnItem>
void learning_loop(py::handle callback, const char* header, const char* line_format,
                   const char* status_format, std::size_t total, LearnItem&& learn_item) {
  log_info(py::str(header));
  for (std::size_t i = 0; i < total; ++i) {
    const double start = now_ms();
    py::tuple fields = learn_item(i);
    py::list values;
    values.append(py::int_(i + 1));
    values.append(py::int_(total));
    for (py::handle f : fields) values.append(f);
    values.append(py::float_(now_ms() - start));
    log_info(py::str(line_format).attr("format")(*values));
    if ((i + 1) % 5 == 0) callback(py::arg("status") = py::str(status_format).format(i + 1, total));
  }
  callback(py::arg("status") = py::str(status_format).format(total, total));
}

// Sets the Python-visible signature and annotations of the method `name` of `cls`. Every parameter
// after `self` is positional-or-keyword; an annotation or default left empty is not set.
struct SignedParam {
  const char* name;
  const char* annotation = nullptr;
  py::object default_value = py::object();
};
void sign_method(py::handle cls, const char* name, std::initializer_list<SignedParam> params);

// The step classes take feature and categorical column lists that must be exactly lists.
void require_column_lists(py::handle feature_columns, py::handle categorical_columns);

void register_feature_rule_learner(py::module_& m);
void register_col_stats_computer(py::module_& m);
void register_single_col_learner(py::module_& m);
void register_two_col_learner(py::module_& m);

}  // namespace orvik::bind::learner
