// Construction, class balancing and training of the sentinel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

#include "bind/argument_kinds.hpp"
#include "bind/arguments.hpp"
#include "bind/column_checks.hpp"
#include "bind/sentinel/missing_labels.hpp"
#include "bind/sentinel/sentinel.hpp"
#include "bind/settings_forms.hpp"
#include "core/sentinel/balance_order.hpp"

namespace orvik::bind::sentinel {

namespace {

using namespace py::literals;
namespace kernel = ::orvik::sentinel;

void check_sklearn_version() {
  py::object version = state().sklearn.attr("__version__");
  for (const char* prefix : {"0.24.", "1.0.", "1.1.1", "1.1.2", "1.1.3", "1.3.2"}) {
    if (truthy(version.attr("startswith")(prefix))) return;
  }
  raise_drift(format("Unsupported version {} of scikit-learn. Use 1.1.3.", version));
}

// The constructor's first step: no sentinel is made under a scikit-learn it cannot be stored for, whatever
// it is given.
std::optional<py::object> version_step(py::handle, const py::tuple&) {
  check_sklearn_version();
  return std::nullopt;
}

constexpr const char* kNoIncorrect =
    "There are no incorrect predictions from the client model. The client model seems to be over-fitted. "
    "Please retry this configuration after re-training client model.";
constexpr const char* kNoCorrect =
    "There are no correct predictions from the client model. The client model seems to be under-fitted. "
    "Please retry this configuration after re-training client model.";

// Balancing starts by counting the target's two classes: a target with either class absent is the
// customer model's fault, said as such whatever table comes with it.
std::optional<py::object> one_sided_target_step(py::handle, const py::tuple& given) {
  py::handle train_y = given[1];
  py::object incorrect = compare(train_y, py::int_(0), Py_EQ);
  // A target whose comparison gives no values to count is left to the checks and the body after this.
  if (!py::hasattr(incorrect, "any")) return std::nullopt;
  if (!truthy(incorrect.attr("any")())) raise_drift(kNoIncorrect);
  if (!truthy(compare(train_y, py::int_(1), Py_EQ).attr("any")())) raise_drift(kNoCorrect);
  return std::nullopt;
}

constexpr const char* kScoreInvalid = "The score function is invalid. Please send a valid function in input.";

// Training starts with the score function: without one nothing else is looked at. A value with no truth
// value to give (a frame, a series, pd.NA) is no score function either: the declared kind refuses it.
std::optional<py::object> score_step(py::handle, const py::tuple& given) {
  const std::optional<bool> truth = truth_if_any(given[0]);
  if (truth && !*truth) raise_plain(kScoreInvalid);
  return std::nullopt;
}

constexpr FirstStep kVersionStep{&version_step,
                                 "the loaded scikit-learn's version is checked (DriftException) before the "
                                 "arguments"};
constexpr FirstStep kOneSidedTargetStep{&one_sided_target_step,
                                        "a train_y without a 0 or without a 1 raises DriftException before "
                                        "the other arguments are checked"};
constexpr FirstStep kScoreStep{
    &score_step,
    "a false score raises Exception(\"The score function is invalid. Please send a "
    "valid function in input.\") before the other arguments are checked"};

void sentinel_init(py::object self, py::object label_column, py::object feature_columns,
                   py::object categorical_columns) {
  require_column_name(label_column, "label_column");
  require_one_column_name(label_column, "label_column");
  // The field order below is the stored format: the pickle lists the instance dict in this order.
  self.attr("label_column") = label_column;
  self.attr("feature_columns") = feature_columns;
  // `is None` rather than `== None`: an array or index of column names must not fail on an ambiguous
  // truth value.
  self.attr("categorical_columns") = categorical_columns.is_none() ? py::list() : categorical_columns;
  self.attr("categorical_map") = py::dict();
  self.attr("training_labels") = py::list();
  self.attr("predicted_labels") = py::list();
  self.attr("ddm_features") = py::list();
  self.attr("dd_model") = py::none();
  self.attr("base_client_accuracy") = py::int_(0);
  self.attr("base_predicted_accuracy") = py::int_(0);
}

py::tuple balance_data(py::object self, py::object train, py::object train_y) {
  auto& L = state();
  py::object correct_mask = compare(train_y, py::int_(1), Py_EQ);
  py::object incorrect_mask = compare(train_y, py::int_(0), Py_EQ);
  const long long c = to_int64(correct_mask.attr("sum")());
  const long long i = to_int64(incorrect_mask.attr("sum")());
  // The first step found both classes; what else compares equal to 0 or 1 counts here too.
  if (i == 0) raise_drift(kNoIncorrect);
  if (c == 0) raise_drift(kNoCorrect);
  const long long minority = c > i ? 0 : 1;
  const long long m = c > i ? i : c;
  const long long big = c > i ? c : i;
  const long long repeat_num = static_cast<long long>(static_cast<double>(big) / static_cast<double>(m));
  const long long remaining_num = big - m * repeat_num;

  // The numbers of the minority entries are row positions of `train`; selecting through iloc keeps
  // pandas' own errors for numbers that are not.
  py::object minority_index = train_y[minority == 0 ? incorrect_mask : correct_mask].attr("index");
  py::object supplemental_set = train.attr("iloc")[minority_index];
  const bind::Column<std::int64_t> positions = bind::read_column<std::int64_t>(
      L.np.attr("ascontiguousarray")(minority_index, "dtype"_a = L.np.attr("int64")), "minority rows");

  // Both draws come from one generator of this call, seeded with RANDOM_STATE, so a build does not
  // depend on what else in the process has drawn from NumPy's global generator. The module seeds that
  // global generator with RANDOM_STATE when it loads, so the first build in a fresh process draws the
  // rows it drew when it took them from there. Only the first draw picks rows; the second, of the
  // minority labels, merely advances the generator, as sampling the minority rows and then their labels
  // does.
  py::object generator = L.np.attr("random").attr("RandomState")(random_state());
  py::object draw = L.pd.attr("Series")(L.np.attr("arange")(m))
                        .attr("sample")(remaining_num, "random_state"_a = generator)
                        .attr("to_numpy")();
  const bind::Column<std::int64_t> drawn = bind::read_column<std::int64_t>(
      L.np.attr("ascontiguousarray")(positions.array()[draw], "dtype"_a = L.np.attr("int64")), "drawn rows");
  py::object supplemental_set_y =
      L.pd.attr("Series")(L.np.attr("full")(m, minority, "dtype"_a = L.np.attr("int64")));
  py::object drawn_y = supplemental_set_y.attr("sample")(remaining_num, "random_state"_a = generator);

  const auto n_rows = static_cast<std::size_t>(py::len(train));
  const auto extra_copies = static_cast<std::size_t>(repeat_num - 1);
  if (positions.size() != static_cast<std::size_t>(m)) {
    // The counts and the selected rows come from the same mask; they differ only for a target that
    // is not a plain column of numbers.
    raise(PyExc_ValueError, "the target's minority rows do not match its counts");
  }
  py::array_t<std::int64_t> order(static_cast<py::ssize_t>(
      kernel::balanced_row_count(n_rows, drawn.size(), static_cast<std::size_t>(m), extra_copies)));
  {
    const std::int64_t* drawn_data = drawn.span().data();
    const std::int64_t* minority_data = positions.span().data();
    std::int64_t* out = order.mutable_data();
    const std::size_t n_drawn = drawn.size();
    py::gil_scoped_release release;
    kernel::balanced_row_order(n_rows, drawn_data, n_drawn, minority_data, static_cast<std::size_t>(m),
                               extra_copies, out);
  }
  // One gather in place of appending the drawn rows and then the copies.
  py::object table = train.attr("take")(order);
  table.attr("reset_index")("drop"_a = true, "inplace"_a = true);

  py::object concat = L.pd.attr("concat");
  py::object target = concat(py::make_tuple(train_y, drawn_y), "ignore_index"_a = true);
  if (repeat_num > 1) {
    py::list pieces;
    pieces.append(target);
    for (long long r = 1; r < repeat_num; ++r) pieces.append(supplemental_set_y);
    target = concat(pieces, "ignore_index"_a = true);
  }
  return py::make_tuple(table, target);
}

py::dict search_distributions() {
  auto& L = state();
  py::object linspace = L.np.attr("linspace");
  py::object range = L.builtins.attr("range");
  py::dict parameters;
  parameters["learning_rate"] = py::list(py::make_tuple(0.1, 0.15, 0.2));
  parameters["min_samples_split"] = linspace(0.005, 0.01, 5);
  parameters["min_samples_leaf"] = linspace(0.0005, 0.001, 5);
  parameters["max_leaf_nodes"] = py::list(range(3, 12, 2));
  parameters["max_features"] = py::list(py::make_tuple("log2", "sqrt"));
  parameters["subsample"] = linspace(0.3, 0.9, 6);
  parameters["n_estimators"] = range(100, 401, 50);
  return parameters;
}

// Text labels are compared without regard to letter case; labels stored as non-text objects are turned
// into text first, so they compare by their text instead of all counting as wrong.
py::object lowered_text(const py::object& values) {
  return values.attr("astype")(state().builtins.attr("str")).attr("str").attr("lower")();
}

// The sorted distinct labels (NumPy's unique). Labels of types that cannot be ordered together (1 and "1"
// in a column of objects) fail the sort with an error that names no column: raised again as TypeError
// naming the label column, two such labels and the fix.
py::object distinct_labels(const py::object& labels, py::handle label_column) {
  auto& L = state();
  try {
    return L.np.attr("unique")(labels);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    // One label of each type, in the column's order; the first pair (or the first label alone, for a type
    // whose values have no order) that the sort cannot compare is named.
    py::list firsts;
    py::set seen_types;
    for (py::handle label : labels.attr("to_numpy")("dtype"_a = py::str("object"))) {
      py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(label.ptr()));
      if (seen_types.contains(type)) continue;
      seen_types.add(type);
      firsts.append(label);
    }
    auto unordered = [](py::handle a, py::handle b) {
      return !absent_on(PyExc_TypeError, [&] { return compare(a, b, Py_LT); });
    };
    std::string named;
    for (std::size_t i = 0; i < firsts.size() && named.empty(); ++i) {
      for (std::size_t j = i; j < firsts.size() && named.empty(); ++j) {
        if (!unordered(firsts[i], firsts[j]) && !unordered(firsts[j], firsts[i])) continue;
        named = short_repr(firsts[i]) + " (" + given_type_name(firsts[i]) + ")";
        if (j != i) named += " and " + short_repr(firsts[j]) + " (" + given_type_name(firsts[j]) + ")";
      }
    }
    if (named.empty()) throw;
    raise_while_handling(
        PyExc_TypeError,
        py::str("The label column {} holds labels that cannot be ordered together, such as {}: the sentinel "
                "sorts its training labels. Give the labels one type first, for example with "
                "frame[{}].astype(str).")
            .format(py::repr(label_column), named, py::repr(label_column)),
        e);
  }
}

// Text labels are compared with the predictions without regard to letter case (labels_are_text), so two
// labels that differ in letter case only ("Yes" and "yes") would count as one class in the target and the
// client accuracy, while the score function keeps a probability column for each: refused before any work.
void refuse_case_twins(const py::object& labels, py::handle label_column) {
  if (!labels_are_text(labels)) return;
  py::set seen;  // the lower-cased texts of the labels so far
  for (py::handle label : labels) {
    py::object key = lower_text(label);
    if (!seen.contains(key)) {
      seen.add(key);
      continue;
    }
    py::list twins;
    for (py::handle other : labels) {
      if (compare_true(lower_text(other), key, Py_EQ)) twins.append(other);
    }
    std::string named;
    for (std::size_t i = 0; i < twins.size(); ++i) {
      if (i > 0) named += i + 1 == twins.size() ? " and " : ", ";
      named += short_repr(twins[i]);
    }
    raise_drift(
        py::str("The label column {} holds the labels {}, which differ in letter case only: the sentinel "
                "compares text labels without regard to letter case, so it would count them as one "
                "class. Merge them into one label, or rename all but one, before training.")
            .format(py::repr(label_column), named));
  }
}

void generate(py::object self, py::object score, py::object input_df, py::object optimise,
              py::object callback, py::object progress_bar, py::object batch_size) {
  auto& L = state();  // a false score was refused by the first step

  py::object label_column = self.attr("label_column");
  py::object feature_columns = self.attr("feature_columns");
  py::object categorical_columns = self.attr("categorical_columns");
  // The arguments and the table are checked before any field changes and before the score function
  // runs: each of these would otherwise fail only after the training split has been scored, or reach
  // the customer's model with a column too many.
  require_sentinel_column_lists(feature_columns, categorical_columns);
  checked_batch_size(batch_size);
  require_text_column_names(feature_columns);
  py::object label_values = one_column(input_df, label_column, {"training table", "the label column"});
  require_columns(input_df, feature_columns, {"training table", "a feature column"});
  for (py::handle name : categorical_columns) {
    if (!contains(feature_columns, name)) {
      raise(
          PyExc_KeyError,
          format("The categorical column {} is not one of the feature columns: the sentinel encodes feature "
                 "columns only. List it in feature_columns too, or leave it out of categorical_columns.",
                 py::repr(name)));
    }
  }
  // Only the dtype decides: a sparse label's comparison with the predictions gives no plain truth values.
  if (py::isinstance(label_values.attr("dtype"), L.pd.attr("SparseDtype"))) {
    refuse_label_dtype(label_column, label_values.attr("dtype"));
  }
  refuse_missing_labels(label_values, label_column);
  py::object unique = L.np.attr("unique");
  py::object concat = L.pd.attr("concat");

  // Labels in pandas' nullable dtypes (a convert_dtypes() table) are read as the plain table holds them,
  // so such a table builds the same sentinel.
  py::object labels_before = distinct_labels(plain_labels(label_values), label_column);
  refuse_case_twins(labels_before, label_column);
  py::object new_input = input_df.attr("dropna")("subset"_a = feature_columns);
  if (py::len(input_df) == 0) {
    raise_drift(
        "The training data has no rows. The sentinel learns from labelled training rows: pass the training "
        "table with its rows.");
  }
  if (py::len(new_input) == 0) {
    raise_drift(
        "There are no rows left in the training data after dropping missing values. "
        " Please fix the missing values in the training data.");
  }
  // Refused here, before any field changes and before the score function runs, rather than by the
  // classifier after the scoring of the training split.
  refuse_unreadable_features(new_input, feature_columns, categorical_columns, new_input.attr("index"),
                             FeatureStep::kTraining);
  py::object train_df = new_input[feature_columns];
  py::object train_y_df = plain_labels(new_input[label_column]);
  self.attr("training_labels") = unique(train_y_df);
  py::object training_labels = self.attr("training_labels");
  if (py::len(labels_before) != py::len(training_labels)) {
    raise_drift(format(
        "The training labels {} do not match the labels {} after dropping missing values from training data.",
        labels_before, training_labels));
  }

  for (py::handle name : categorical_columns) {
    py::object encoder = L.label_encoder();
    encoder.attr("fit")(train_df[name]);
    self.attr("categorical_map")[name] = encoder.attr("classes_");
  }

  py::list split = L.train_test_split(train_df, train_y_df, "test_size"_a = 0.2, "stratify"_a = train_y_df,
                                      "random_state"_a = random_state());
  train_df = split[0];
  py::object test_df = split[1];
  train_y_df = split[2];
  py::object test_y_df = split[3];
  for (py::object* part : {&train_df, &test_df, &train_y_df, &test_y_df}) {
    part->attr("reset_index")("drop"_a = true, "inplace"_a = true);
  }

  if (truthy(callback)) callback(stage_value("SCORE_SPLIT_TRN_DATA"));
  auto [train_probabilities, train_predictions] =
      unpack_pair(self.attr("_split_and_score")(score, train_df, batch_size, progress_bar));
  self.attr("predicted_labels") = self.attr("_get_predicted_labels")(train_probabilities, train_predictions);

  encode_categoricals(train_df, categorical_columns, self.attr("categorical_map"));
  py::object ddm_train = concat(
      py::make_tuple(train_df, self.attr("_get_probability_dataframe")(train_probabilities)), "axis"_a = 1);
  self.attr("ddm_features") = py::list(ddm_train.attr("columns"));

  // Decided by the one test the membership check of the predictions makes, of the training labels: a
  // `category` label of texts is lower-cased as an object label is, one of numbers is compared directly.
  const bool text_labels = labels_are_text(training_labels);
  py::object matches;
  if (text_labels) {
    matches = compare(lowered_text(L.pd.attr("Series")(train_predictions)), lowered_text(train_y_df), Py_EQ);
  } else {
    matches = compare(train_predictions, train_y_df, Py_EQ);
  }
  if (!py::object(matches.attr("dtype")).equal(L.np.attr("dtype")("bool"))) {
    // Another extension dtype whose comparison gives no plain truth values would fail below with an
    // error naming neither the label nor a fix.
    refuse_label_dtype(label_column, train_y_df.attr("dtype"));
  }
  py::dict to_int;
  to_int[py::bool_(true)] = 1;
  to_int[py::bool_(false)] = 0;
  py::object ddm_train_y = matches.attr("replace")("to_replace"_a = to_int);

  auto [balanced, balanced_y] = unpack_pair(self.attr("_balance_data")(ddm_train, ddm_train_y));
  ddm_train = balanced;
  ddm_train_y = balanced_y;

  if (truthy(optimise)) {
    py::object estimator = L.gradient_boosting("random_state"_a = random_state(), "verbose"_a = 0);
    py::object folds =
        L.stratified_kfold("n_splits"_a = 3, "shuffle"_a = true, "random_state"_a = random_state());
    py::object search =
        L.search_cls(estimator, search_distributions(), "n_iter"_a = 40, "scoring"_a = "f1", "n_jobs"_a = -1,
                     "cv"_a = folds, "verbose"_a = 0, "random_state"_a = random_state(),
                     "return_train_score"_a = true, "callback"_a = callback, "progress_bar"_a = progress_bar,
                     "model_stage"_a = stage_value("CREATE_OPTIMIZED_DRIFT_MODEL"));
    search.attr("fit")(classifier_input(ddm_train), ddm_train_y);
    self.attr("dd_model") = search.attr("best_estimator_");
  } else {
    py::tuple shape = ddm_train.attr("shape");
    const long long cells = to_int64(shape[0]) * to_int64(shape[1]);
    const double learning_rate = cells < 1000000 ? 0.05 : 0.1;
    if (truthy(callback)) callback(stage_value("CREATE_DRIFT_MODEL"));
    self.attr("dd_model") = L.gradient_boosting(
        "random_state"_a = random_state(), "learning_rate"_a = learning_rate, "n_estimators"_a = 1500,
        "verbose"_a = 0, "n_iter_no_change"_a = 5, "min_samples_split"_a = 0.005,
        "min_samples_leaf"_a = 0.0005, "max_leaf_nodes"_a = 10);
    self.attr("dd_model").attr("fit")(classifier_input(ddm_train), ddm_train_y);
  }

  if (truthy(callback)) callback(stage_value("SCORE_SPLIT_TEST_DATA"));
  auto [test_probabilities, test_predictions] =
      unpack_pair(self.attr("_split_and_score")(score, test_df, batch_size, progress_bar));
  if (text_labels) {
    test_predictions = lowered_text(L.pd.attr("Series")(test_predictions));
    test_y_df = lowered_text(test_y_df);
  }
  self.attr("base_client_accuracy") = L.accuracy_score(test_y_df, test_predictions);

  py::object ddm_test = concat(
      py::make_tuple(test_df, self.attr("_get_probability_dataframe")(test_probabilities)), "axis"_a = 1);
  encode_categoricals(ddm_test, categorical_columns, self.attr("categorical_map"));
  py::object ddm_test_predictions = self.attr("dd_model").attr("predict")(classifier_input(ddm_test));
  py::object correct = ddm_test_predictions.attr("sum")();
  py::object total = py::int_(py::len(ddm_test_predictions));
  self.attr("base_predicted_accuracy") = owned(PyNumber_TrueDivide(correct.ptr(), total.ptr()));
}

}  // namespace

void register_training(ClassBuilder& cls) {
  cls.def("__init__", kVersionStep,
          {Param("label_column", Arg::any("a column name, checked by the constructor")),
           Param("feature_columns", Arg::column_list()),
           Param("categorical_columns", py::none(), Arg::column_list().or_none())},
          &sentinel_init,
          R"(A new, untrained sentinel; train it with generate().
label_column: name of the label column of the training table.
feature_columns: list of the feature columns, in the order the sentinel reads them (kept, not copied); a NumPy array or a pandas Index of the names is taken too, and trains and scores as the list would.
categorical_columns: list of the feature columns that hold categories (encoded as integer codes), or a tuple, a NumPy array or a pandas Index of them, which train and score as the list would; None or omitted: none.
Raises DriftException when the loaded scikit-learn version is not supported, before the arguments are looked at; TypeError naming the argument when label_column is None, a column or frame, or a list of names rather than one name, or feature_columns or categorical_columns is a single text (pass a list of names), a frame or a Series, a set or a mapping, holds None or a list among its names, or is no iterable of names at all. A feature_columns given as a tuple (pandas reads it as one label), and either given as an iterator (spent by its first read) or a dict view (keys(), values() or items(), which the archive cannot store), are refused by generate and _predict, naming it, before any work; the constructor keeps them as given.)")
      .def("_balance_data", kOneSidedTargetStep,
           {Param("train", Arg::pandas_frame()), Param("train_y", Arg::any("the target generate built"))},
           &balance_data,
           R"(Oversamples the smaller of the correct/incorrect classes up to the size of the larger one.
train: the training table, rows numbered 0 to n-1.
train_y: its target, 1 where the customer's model is right and 0 where it is wrong, numbered like train.
The drawn rows come from a generator of this call seeded with RANDOM_STATE: the same input gives the same table, whatever else has drawn from NumPy's global generator.
Returns (table, target), both numbered afresh from 0; raises DriftException when either class is absent, before train is looked at.)")
      .def(
          "generate", kScoreStep,
          {Param("score", Arg::callable(settings::score_argument_fix()).or_false()),
           Param("input_df", Arg::pandas_frame()), Param("optimise", py::bool_(true), Arg::truth()),
           Param("callback", py::none(), Arg::callable().or_none()),
           Param("progress_bar", py::bool_(true), Arg::truth()),
           Param("batch_size", py::int_(5000), Arg::integer())},
          &generate,
          R"(Trains the sentinel in place and returns None; base_client_accuracy and base_predicted_accuracy then hold the test split's figures.
score: the customer's score function: called with a frame of at most batch_size rows (the feature columns, categories uncoded), returns (probabilities of shape (rows, classes), predicted classes). A false value (None) raises Exception("The score function is invalid. Please send a valid function in input.") before anything else, the checks of the other arguments included; any other value that cannot be called (the fitted model itself, or a frame, a Series or pd.NA, whose truth value cannot be taken) raises TypeError naming the argument and what to pass, before any work.
input_df: the training table, a pandas frame (another kind raises TypeError) with the label and feature columns; rows with a missing feature value are left out; every row must hold a label (a missing one is refused, not left out); not modified. pandas' nullable dtypes (string, Int64, Float64, boolean: what convert_dtypes() gives) build the same sentinel as the plain table.
optimise: true runs a random search of 40 classifier settings; false fits fixed settings.
callback: None, or called with each stage's text (a DriftModelStage value); during the search also with progress_step, progress_total_count and start_time, where a true answer stops the search.
progress_bar: show progress bars on standard output.
batch_size: the most rows per call of score, a positive integer (not its text) up to 2**63 - 1.
Text labels (objects, pandas' string dtype, or a category of texts) are compared with the predictions without regard to letter case, in the training target and in base_client_accuracy alike; labels of numbers or truth values (a category of them too) are compared as they are. So two labels that differ in letter case only ('Yes' and 'yes') cannot be told apart: generate refuses them before any work with DriftException naming both labels, and labels of types that cannot be ordered together (1 and '1' among objects) with TypeError naming the label column and the fix. The feature check reads a feature column of objects, of pandas' string dtype or of a category alike, by its values.
The same table with the same settings builds the same sentinel, whatever else in the process has drawn from NumPy's random generator.
Before anything changes and before the score function is called, raises KeyError naming the label column, a feature column the table lacks or a categorical column that is no feature column (with the columns the table holds); ValueError naming a label or feature column the table holds twice; TypeError for column lists that are a single text, an iterator or a dict view (or feature_columns a tuple), for a batch_size that is no integer (naming its type; a truth value is none) and for a sparse label (as for any label dtype below); ValueError naming the label column and how many rows lack a label (None, NaN or pandas' NA): "The label column 'y' has no label in 2 of 120 rows (None, NaN or NA). The sentinel learns from labelled rows only: fill in those labels, or leave the rows out first, for example with frame.dropna(subset=['y'])."
Raises DriftException when the table has no rows or none is left after the drop, the drop loses a label, the customer's model is never or always right, or it predicts a class that is not a training label; ValueError naming the column and the first such row when a feature column that is not categorical holds an infinite value or a value that is not a number (before the score function is called); TypeError naming the label column and the fix for a label dtype whose values cannot be compared with the predictions, and TypeError naming the column and the fix (frame.columns = frame.columns.astype(str)) for a feature column name that is not a str (before the score function is called).)");
}

}  // namespace orvik::bind::sentinel
