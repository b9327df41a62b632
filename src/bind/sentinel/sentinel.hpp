// Binding parts of the accuracy sentinel module, split by concept: score-output checks, scoring and
// probability features, slice joining, training, the random search and the archive. Each part adds its
// operations to the AccuracySentinel class that register_sentinel_class creates (the search makes its own
// class); they share the state and helpers below. The builder module's parts have their own header,
// builder.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::sentinel {

namespace py = pybind11;

// Libraries and classes, resolved once when the module loads.
struct SentinelState {
  py::module_ builtins, io, json, os, pickle, sys, tarfile, time, uuid, warnings, np, pd, sklearn;
  py::object gradient_boosting, accuracy_score, parameter_sampler, randomized_search, stratified_kfold,
      train_test_split, label_encoder, tqdm;
  py::object sentinel_cls, search_cls, stage_enum, drift_exception;
  // numpy.ndarray, tested against every slice's output.
  py::object ndarray;
  // The names of the few dtypes a scoring run meets, by dtype identity (see dtype_name).
  std::vector<std::pair<py::object, py::object>> dtype_names;
};

inline SentinelState& state() { return module_state<SentinelState>(); }

inline constexpr const char* kProbabilityColumn = "Probability of Class '{}'";
inline constexpr const char* kTopTwoColumn = "Probability Difference Between Top Two Classes";
inline constexpr const char* kTarError = "There was a problem creating tar file for drift detection model.";

template <typename... Args>
py::str format(const char* pattern, Args&&... args) {
  return py::str(pattern).format(std::forward<Args>(args)...);
}

// Raises the module's DriftException with `message`.
[[noreturn]] inline void raise_drift(py::handle message) { raise(state().drift_exception, message); }
[[noreturn]] inline void raise_drift(const char* message) { raise_drift(py::str(message)); }

// The name of a NumPy dtype (remembered for the few dtypes a scoring run meets).
py::object dtype_name(const py::object& dtype);

bool is_ndarray(py::handle value);

// The value of a DriftModelStage member.
py::object stage_value(const char* member);

// AccuracySentinel.RANDOM_STATE, read through the class.
py::object random_state();

// Whether the labels, taken as a pandas series, hold generic objects: the one test of "text labels", which
// are compared with the predictions without regard to letter case, after both are turned into text. Asked
// of the training labels, the distinct values of the label column (a `category` of texts gives objects, one
// of numbers or truth values gives them), by the membership check of the predictions, by the target and
// the client accuracy of training, by the naming of the probability columns and by the refusal of labels
// that differ in letter case only.
bool labels_are_text(py::handle labels);

// A label column as the plain table holds it: pandas' text dtype becomes objects and its nullable
// number and truth dtypes their NumPy dtype (float64, or objects for truth values, where a label is
// missing, as in a table read without convert_dtypes()); any other series is returned as it is.
py::object plain_labels(const py::object& labels);

// str(value).lower()
py::object lower_text(py::handle value);

// Encodes the categorical columns of `frame` in place: each value becomes its position in the stored
// category array of its column (a label encoder fitted on that array). A value that is no stored category
// raises ValueError naming the column, the values and the categories; one that equals a category only
// after a conversion that loses something (2.5 for the int category 2; "False", "no" or 2 for the bool
// category True) is no category.
void encode_categoricals(py::object& frame, py::handle categorical_columns, py::handle categorical_map);

// What a float array (a column, or a rows x classes matrix) holds of +inf and -inf, for an error text:
// "holds an infinite value: inf in the row labelled 7", or "holds infinite values in 3 rows, the first
// -inf in the row labelled 7", the row named from `row_labels` (one label per array row). Empty when it
// holds none, and for arrays of other element types, which cannot hold one.
std::string infinite_account(const py::object& values, const py::object& row_labels);

// The same for NaN: "holds a value that is not a number: nan in the row labelled 7", or "holds values that
// are not numbers in 3 rows, the first nan in the row labelled 7".
std::string nan_account(const py::object& values, const py::object& row_labels);

// What the cells of a column (one value per row) or of a rows x classes matrix hold that float() refuses,
// for an error text: "holds a value that is not a number: 'abc' in the row labelled 7", or "holds values
// that are not numbers in 3 rows, the first ...", the row named from `row_labels`. Empty when every cell
// converts.
std::string non_number_account(const py::object& cells, const py::object& row_labels);

// The step a feature check comes before, named at the end of its error text.
enum class FeatureStep { kTraining, kScoring };

// The classifier refuses infinities, and texts in a column it reads as numbers, without naming the
// column, so both are refused before it sees them: raises ValueError naming the first feature column of
// `frame` that holds +inf or -inf, or a value that does not convert to a number (a column of objects
// or of pandas' text or category dtype), with the value and its row in `row_labels` (the caller's label of
// each row of `frame`); the text ends with the fix, before `step`. Categorical columns are skipped: they
// reach the classifier as their codes.
void refuse_unreadable_features(const py::object& frame, py::handle feature_columns,
                                py::handle categorical_columns, const py::object& row_labels,
                                FeatureStep step);

// The rows per call of the score function, an integer its entry declares: at least 1, else ValueError;
// checked before any work, since a batch of no rows would never advance.
Py_ssize_t checked_batch_size(py::handle batch_size);

// The column lists of the sentinel (`feature_columns`, `categorical_columns`), each a list of names and
// not a single text read letter by letter, a frame or a set (require_column_list), neither an iterator
// nor a dict view, and `feature_columns` no tuple, which pandas would read as one label: TypeError naming
// the field.
void require_sentinel_column_lists(py::handle feature_columns, py::handle categorical_columns);

// Raises TypeError naming the label column and its dtype, whose values cannot be compared with the score
// function's predictions, with the fix.
[[noreturn]] void refuse_label_dtype(py::handle label_column, py::handle dtype);

// The frame as the classifier should read it: a frame of mixed number dtypes as one float64 frame with
// the same columns and rows, any other frame unchanged.
py::object classifier_input(const py::object& frame);

// Module loading, in the order the module file calls them. load_state imports every library and class
// the sentinel uses; the two process-wide changes come after it, so a missing package fails the load
// before any of them.
void load_state();
// Ignores DeprecationWarning process-wide.
void load_warning_filter();
// Creates AccuracySentinel in `m`, with RANDOM_STATE.
ClassBuilder register_sentinel_class(py::module_& m);
// Seeds NumPy's global random generator with AccuracySentinel.RANDOM_STATE.
void load_numpy_seed();
// DriftModelStage and DriftException in `m`.
void register_stage_enum(py::module_& m);
void register_drift_exception(py::module_& m);

void register_score_checks(ClassBuilder& cls);
void register_scoring(ClassBuilder& cls);
void register_slice_joining(ClassBuilder& cls);
void register_training(ClassBuilder& cls);
void register_archive(ClassBuilder& cls);
// Creates CustomRandomSearch in `m`.
void register_search(py::module_& m);

}  // namespace orvik::bind::sentinel
