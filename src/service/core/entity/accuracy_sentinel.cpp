// The accuracy sentinel: a gradient-boosting classifier that learns, row by row, whether a customer's
// model classifies a row correctly, trained from the customer's training table and score function,
// stored in a gzip tar archive and read back by the monitoring service for run-time scoring.
//
// `AccuracySentinel` is a plain Python class (state in the instance __dict__, ten fields in a fixed
// order) because the archive holds its pickle and an outside reader rebuilds it without running the
// constructor. Data-frame work is pandas' and scikit-learn's; the row-wise kernels are in
// core/sentinel and run without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "core/sentinel/balance_order.hpp"
#include "core/sentinel/probability_features.hpp"
#include "core/sentinel/score_checks.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace {

namespace bind = orvik::bind;
namespace kernel = orvik::sentinel;
using bind::ClassBuilder;
using bind::compare;
using bind::contains;
using bind::Param;
using bind::truthy;
using bind::unpack_pair;

// ---------------------------------------------------------------------------------------------------
// Libraries and classes, resolved once when the module loads.
struct Lib {
  py::module_ builtins, io, json, os, pickle, sys, tarfile, time, uuid, warnings, np, pd, sklearn;
  py::object gradient_boosting, accuracy_score, parameter_sampler, randomized_search, stratified_kfold,
      train_test_split, label_encoder, tqdm;
  py::object sentinel_cls, search_cls, stage_enum, drift_exception;
};

Lib& lib() { return bind::module_state<Lib>(); }

constexpr const char* kProbabilityColumn = "Probability of Class '{}'";
constexpr const char* kTopTwoColumn = "Probability Difference Between Top Two Classes";
constexpr const char* kTarError = "There was a problem creating tar file for drift detection model.";

// ---------------------------------------------------------------------------------------------------
// Small Python-semantics helpers.

template <typename... Args>
py::str format(const char* pattern, Args&&... args) {
  return py::str(pattern).format(std::forward<Args>(args)...);
}

[[noreturn]] void raise(py::handle type, py::handle message) {
  PyErr_SetObject(type.ptr(), message.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_plain(py::handle message) { raise(PyExc_Exception, message); }
[[noreturn]] void raise_plain(const char* message) { raise_plain(py::str(message)); }
[[noreturn]] void raise_drift(py::handle message) { raise(lib().drift_exception, message); }
[[noreturn]] void raise_drift(const char* message) { raise_drift(py::str(message)); }

// Raises `type(message)` the way a `raise` inside an `except` block does: the caught error becomes the
// new error's __context__, and an error the caller is itself handling is left as it was.
[[noreturn]] void raise_while_handling(py::handle type, const char* message,
                                       const py::error_already_set& caught) {
  PyObject *saved_type, *saved_value, *saved_tb;
  PyErr_GetExcInfo(&saved_type, &saved_value, &saved_tb);
  PyErr_SetExcInfo(caught.type().inc_ref().ptr(), caught.value().inc_ref().ptr(),
                   caught.trace().inc_ref().ptr());
  py::str text(message);
  PyErr_SetObject(type.ptr(), text.ptr());
  PyErr_SetExcInfo(saved_type, saved_value, saved_tb);
  throw py::error_already_set();
}

// NumPy computes a dtype's name in Python on every access; a scoring run asks for the same one or two
// names once per slice, so the last few are remembered by dtype identity (dtype objects are immutable).
py::object dtype_name(const py::object& dtype) {
  struct Entry {
    PyObject* dtype;
    PyObject* name;
  };
  static std::vector<Entry>* cache = new std::vector<Entry>();
  for (const Entry& e : *cache) {
    if (e.dtype == dtype.ptr()) return py::reinterpret_borrow<py::object>(e.name);
  }
  py::object name = dtype.attr("name");
  if (cache->size() < 16) cache->push_back({dtype.inc_ref().ptr(), name.inc_ref().ptr()});
  return name;
}

bool is_ndarray(py::handle value) { return py::isinstance(value, lib().np.attr("ndarray")); }

py::object stage_value(const char* member) { return lib().stage_enum.attr(member).attr("value"); }

py::object random_state() { return lib().sentinel_cls.attr("RANDOM_STATE"); }

// Whether the labels, taken as a pandas series, hold generic objects (text labels). Decided from the
// array's kind where that settles it, so the per-slice checks do not build a series each time.
bool labels_are_text(py::handle labels) {
  if (is_ndarray(labels)) {
    const char kind = py::reinterpret_borrow<py::array>(labels).dtype().kind();
    if (std::string_view("biufc").find(kind) != std::string_view::npos) return false;
    if (std::string_view("OSU").find(kind) != std::string_view::npos) return true;
  }
  py::object dtype = lib().pd.attr("Series")(labels).attr("dtype");
  return dtype.equal(py::str("object"));
}

py::object lower_text(py::handle value) { return py::str(value).attr("lower")(); }

// Encodes the categorical columns of `frame` in place: each value becomes its position in the stored
// category array of its column (a label encoder fitted on that array).
void encode_categoricals(py::object& frame, py::handle categorical_columns, py::handle categorical_map) {
  for (py::handle name : categorical_columns) {
    py::object encoder = lib().label_encoder();
    encoder.attr("fit")(categorical_map[name]);
    frame.attr("loc")[py::make_tuple(py::slice(), name)] = encoder.attr("transform")(frame[name]);
  }
}

// ---------------------------------------------------------------------------------------------------
// Construction.

void check_sklearn_version() {
  py::object version = lib().sklearn.attr("__version__");
  for (const char* prefix : {"0.24.", "1.0.", "1.1.1", "1.1.2", "1.1.3", "1.3.2"}) {
    if (truthy(version.attr("startswith")(prefix))) return;
  }
  raise_drift(format("Unsupported version {} of scikit-learn. Use 1.1.3.", version));
}

void sentinel_init(py::object self, py::object label_column, py::object feature_columns,
                   py::object categorical_columns) {
  check_sklearn_version();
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

// ---------------------------------------------------------------------------------------------------
// Score-output checks.

py::object validate_score_probabilities(py::object self, py::object probabilities, py::object expected_rows) {
  if (!is_ndarray(probabilities)) {
    raise_plain("The probabilities output of score function is not of type numpy.ndarray.");
  }
  py::tuple expected_shape = py::make_tuple(expected_rows, py::len(self.attr("training_labels")));
  py::object shape = probabilities.attr("shape");
  if (truthy(compare(shape, expected_shape, Py_NE))) {
    raise_plain(format("The shape of probabilities output of score function is {} but should be {}", shape,
                       expected_shape));
  }
  py::object converted;
  try {
    converted = probabilities.attr("astype")(lib().np.attr("float64"));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    py::object name = probabilities.attr("dtype").attr("name");
    std::string text = format(
        "The probabilities output of score function is of type `{}` which can not be cast to float.", name);
    raise_while_handling(PyExc_Exception, text.c_str(), e);
  }
  const bind::Matrix<double> values =
      bind::read_matrix<double>(lib().np.attr("ascontiguousarray")(converted), "The probabilities output");
  const double* data = values.data();
  const std::size_t count = values.rows() * values.cols();
  bool ok;
  {
    py::gil_scoped_release release;
    ok = kernel::all_in_unit_interval(data, count);
  }
  if (!ok) raise_plain("The probabilities output of score function does not lie between 0 and 1.");
  return converted;
}

// Raises DriftException unless every distinct prediction is a training label (text labels compared by
// their lower-cased text).
void check_prediction_classes(const py::object& converted, const py::object& training_labels) {
  const bool text = labels_are_text(training_labels);
  py::list label_keys;
  for (py::handle label : training_labels)
    label_keys.append(text ? lower_text(label) : py::reinterpret_borrow<py::object>(label));
  auto is_label = [&](py::handle value) {
    return contains(label_keys, text ? lower_text(value) : py::reinterpret_borrow<py::object>(value));
  };

  py::array values = converted;
  if (values.dtype().kind() != 'O' && values.ndim() == 1 && (values.flags() & py::array::c_style)) {
    // Only the first occurrence of each distinct value needs the Python-level test; the rest of the
    // slice is matched byte-wise without the GIL.
    const bind::Records records = bind::read_records(converted, "The predictions output");
    std::vector<std::size_t> first;
    {
      py::gil_scoped_release release;
      first = kernel::distinct_records(records.data, records.size, records.itemsize);
    }
    bool all_known = true;
    for (std::size_t pos : first) {
      if (!is_label(converted[py::int_(pos)])) {
        all_known = false;
        break;
      }
    }
    if (all_known) return;
  }
  py::object predicted_classes = lib().np.attr("unique")(converted);
  for (py::handle value : predicted_classes) {
    if (!is_label(value)) {
      raise_drift(format("The model predictions {} are different from class names {} in the training data",
                         predicted_classes, py::list(training_labels)));
    }
  }
}

py::object validate_score_predictions(py::object self, py::object predictions, py::object expected_rows) {
  if (!is_ndarray(predictions)) {
    raise_plain("The predictions output of score function is not of type numpy.ndarray.");
  }
  py::tuple expected_shape = py::make_tuple(expected_rows);
  py::object shape = predictions.attr("shape");
  if (truthy(compare(shape, expected_shape, Py_NE))) {
    raise_plain(format("The shape of predictions output of score function is {} but should be {}", shape,
                       expected_shape));
  }
  py::object training_labels = self.attr("training_labels");
  py::object classnames_dtype = dtype_name(lib().np.attr("asarray")(training_labels).attr("dtype"));
  if (classnames_dtype.equal(py::str("object"))) classnames_dtype = py::str("str");
  // The predictions' own element type, named only for the error text; astype leaves it unchanged.
  py::object predictions_type = predictions.attr("dtype");
  py::object converted;
  try {
    converted = predictions.attr("astype")(classnames_dtype);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    std::string text = format(
        "The predictions output of score function is of type '{}' and can not be cast to training labels' "
        "type '{}'.",
        dtype_name(predictions_type), classnames_dtype);
    raise_while_handling(PyExc_Exception, text.c_str(), e);
  }
  if (py::len(training_labels) >= 1) check_prediction_classes(converted, training_labels);
  return converted;
}

// ---------------------------------------------------------------------------------------------------
// Probability features and predicted labels.

py::object top_two_difference_of(const py::object& probabilities) {
  auto& L = lib();
  if (is_ndarray(probabilities)) {
    py::array arr = probabilities;
    if (arr.ndim() == 2 && arr.shape(1) >= 2 && arr.dtype().equal(py::dtype::of<double>())) {
      const bind::Matrix<double> rows =
          bind::read_matrix<double>(L.np.attr("ascontiguousarray")(arr), "probabilities");
      const std::size_t n = rows.rows();
      const std::size_t k = rows.cols();
      py::array_t<double> out(static_cast<py::ssize_t>(n));
      const double* in = rows.data();
      double* dst = out.mutable_data();
      {
        py::gil_scoped_release release;
        kernel::top_two_difference(in, n, k, dst);
      }
      return out;
    }
  }
  // Anything else (other element types, a single column) takes the library route with its own errors.
  py::object sorted = L.np.attr("sort")(probabilities);
  py::object last = sorted[py::make_tuple(py::slice(), -1)];
  py::object second = sorted[py::make_tuple(py::slice(), -2)];
  return last - second;
}

py::object get_probability_dataframe(py::object self, py::object probabilities) {
  py::list columns;
  for (py::handle label : self.attr("predicted_labels")) columns.append(format(kProbabilityColumn, label));
  py::object prob_df = lib().pd.attr("DataFrame")(probabilities, "columns"_a = columns);
  prob_df[kTopTwoColumn] = top_two_difference_of(probabilities);
  return prob_df;
}

py::list get_predicted_labels(py::object self, py::object probabilities, py::object predictions) {
  auto& L = lib();
  py::object training_labels = self.attr("training_labels");
  const std::size_t k = py::len(training_labels);
  std::vector<py::object> slots(k);  // a null handle marks an empty slot

  auto in_slots = [&](py::handle value) {
    for (const py::object& s : slots) {
      if (s && PyObject_RichCompareBool(value.ptr(), s.ptr(), Py_EQ) == 1) return true;
      if (PyErr_Occurred()) throw py::error_already_set();
    }
    return false;
  };
  auto empty_slots = [&] {
    return std::count_if(slots.begin(), slots.end(), [](const py::object& s) { return !s; });
  };

  const bind::Matrix<double> probs = bind::read_matrix<double>(
      L.np.attr("ascontiguousarray")(probabilities, "dtype"_a = L.np.attr("float64")), "probabilities");
  const std::size_t cols = probs.cols();
  const std::size_t rows = std::min(probs.rows(), py::len(predictions));

  for (std::size_t r = 0; r < rows; ++r) {
    const long column = kernel::sole_max_column(probs.row(r), cols);
    if (column < 0) continue;  // tie: the row does not say which column is which class
    py::object prediction = predictions[py::int_(r)];
    if (!in_slots(prediction)) {
      if (static_cast<std::size_t>(column) >= k) {
        PyErr_SetString(PyExc_IndexError, "list assignment index out of range");
        throw py::error_already_set();
      }
      slots[column] = prediction;
    }
    if (empty_slots() == 1) {
      // The last open column takes the training label that no column names yet. Text predictions may
      // differ from the labels in letter case only, so for text labels a label already named in another
      // case does not count as left over.
      const bool text = labels_are_text(training_labels);
      py::list named;
      for (const py::object& s : slots)
        if (s) named.append(text ? lower_text(s) : s);
      py::object chosen;
      for (py::handle label : training_labels) {
        if (!contains(named, text ? lower_text(label) : py::reinterpret_borrow<py::object>(label))) {
          chosen = py::reinterpret_borrow<py::object>(label);
          break;
        }
      }
      if (!chosen && text) {
        for (py::handle label : training_labels) {
          if (!in_slots(label)) {
            chosen = py::reinterpret_borrow<py::object>(label);
            break;
          }
        }
      }
      if (chosen) *std::find_if(slots.begin(), slots.end(), [](const py::object& s) { return !s; }) = chosen;
      break;
    }
  }
  py::list result;
  for (py::object& s : slots) {
    result.append(s ? s : format("Missing Label {}", bind::uuid4_text()));
  }
  return result;
}

// ---------------------------------------------------------------------------------------------------
// Class balancing.

py::tuple balance_data(py::object self, py::object train, py::object train_y) {
  auto& L = lib();
  py::object correct_mask = compare(train_y, py::int_(1), Py_EQ);
  py::object incorrect_mask = compare(train_y, py::int_(0), Py_EQ);
  const long long c = correct_mask.attr("sum")().cast<long long>();
  const long long i = incorrect_mask.attr("sum")().cast<long long>();
  if (i == 0) {
    raise_drift(
        "There are no incorrect predictions from the client model. The client model seems to be over-fitted. "
        "Please retry this configuration after re-training client model.");
  }
  if (c == 0) {
    raise_drift(
        "There are no correct predictions from the client model. The client model seems to be under-fitted. "
        "Please retry this configuration after re-training client model.");
  }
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

  // Two separate draws from the process-wide generator, as sampling the minority rows and then the
  // minority labels does; only the first picks rows, the second merely advances the generator.
  py::object draw =
      L.pd.attr("Series")(L.np.attr("arange")(m)).attr("sample")(remaining_num).attr("to_numpy")();
  const bind::Column<std::int64_t> drawn = bind::read_column<std::int64_t>(
      L.np.attr("ascontiguousarray")(positions.array()[draw], "dtype"_a = L.np.attr("int64")), "drawn rows");
  py::object supplemental_set_y =
      L.pd.attr("Series")(L.np.attr("full")(m, minority, "dtype"_a = L.np.attr("int64")));
  py::object drawn_y = supplemental_set_y.attr("sample")(remaining_num);

  const auto n_rows = static_cast<std::size_t>(py::len(train));
  const auto extra_copies = static_cast<std::size_t>(repeat_num - 1);
  if (positions.size() != static_cast<std::size_t>(m)) {
    // The counts and the selected rows come from the same mask; they differ only for a target that
    // is not a plain column of numbers.
    throw py::value_error("the target's minority rows do not match its counts");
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

// ---------------------------------------------------------------------------------------------------
// Run-time scoring.

py::object predict(py::object self, py::object input_df, py::object probability_column_name) {
  auto& L = lib();
  py::object new_input = input_df.attr("dropna")("subset"_a = self.attr("feature_columns"));
  new_input.attr("reset_index")("drop"_a = true, "inplace"_a = true);
  py::object encoded_df = new_input.attr("copy")();
  encode_categoricals(encoded_df, self.attr("categorical_columns"), self.attr("categorical_map"));
  py::object matrix = L.np.attr("stack")(encoded_df[probability_column_name]);
  py::object prob_df = self.attr("_get_probability_dataframe")(matrix);
  py::object concat = L.pd.attr("concat");
  encoded_df = concat(py::make_tuple(encoded_df, prob_df), "axis"_a = 1);
  py::object output_df = concat(py::make_tuple(new_input.attr("copy")(), prob_df), "axis"_a = 1);
  py::object model = self.attr("dd_model");
  py::object features = encoded_df[self.attr("ddm_features")];
  output_df["prediction"] = model.attr("predict")(features);
  output_df["prediction_confidence"] = L.np.attr("max")(model.attr("predict_proba")(features), "axis"_a = 1);
  return output_df;
}

// ---------------------------------------------------------------------------------------------------
// Scoring in slices.

// Joins the checked slices of one scoring into the pair of whole-table arrays, without re-stacking the
// accumulated rows for every slice. While the slices agree in layout (plain 2-D float64 probabilities
// with the same columns, predictions of one element type) each one is copied straight into arrays sized
// for the whole table, so its own arrays are freed at once and their memory is reused by the next slice.
// A slice that does not fit (for instance text predictions of a wider type) switches to collecting the
// remaining slices and joining everything once at the end, with NumPy's stacking rules.
class SliceJoiner {
 public:
  explicit SliceJoiner(Py_ssize_t table_rows) : capacity_(table_rows) {}

  void add(py::object probabilities, py::object predictions, Py_ssize_t rows) {
    ++count_;
    // The checked slices normally hold `rows` rows; a slice of any other length is joined by NumPy.
    if (!has_rows(probabilities, predictions, rows)) rows = -1;
    if (count_ == 1) {
      first_ = {std::move(probabilities), std::move(predictions)};
      first_rows_ = rows;
      return;
    }
    if (count_ == 2 && rows >= 0 && first_rows_ >= 0 &&
        fits_together(first_.first, first_.second, probabilities, predictions) &&
        first_rows_ + rows <= capacity_) {
      auto& np = lib().np;
      py::array first_probs = first_.first;
      py::array first_preds = first_.second;
      probability_buffer_ =
          np.attr("empty")(py::make_tuple(capacity_, first_probs.shape(1)), np.attr("float64"));
      prediction_buffer_ = np.attr("empty")(capacity_, first_preds.dtype());
      copy_rows(probability_buffer_, 0, first_probs);
      copy_rows(prediction_buffer_, 0, first_preds);
      filled_ = first_rows_;
      first_ = {};
    } else if (count_ == 2) {
      spill();
    }
    if (probability_buffer_ && rows >= 0 &&
        fits_together(probability_buffer_, prediction_buffer_, probabilities, predictions) &&
        filled_ + rows <= capacity_) {
      copy_rows(probability_buffer_, filled_, py::array(probabilities));
      copy_rows(prediction_buffer_, filled_, py::array(predictions));
      filled_ += rows;
      return;
    }
    if (probability_buffer_) spill();
    probability_parts_.append(probabilities);
    prediction_parts_.append(predictions);
  }

  py::tuple result() {
    if (count_ == 0) return py::make_tuple(py::none(), py::none());
    if (count_ == 1) return py::make_tuple(first_.first, first_.second);
    if (probability_buffer_) {
      if (filled_ == capacity_) return py::make_tuple(probability_buffer_, prediction_buffer_);
      return py::make_tuple(head(probability_buffer_), head(prediction_buffer_));
    }
    auto& np = lib().np;
    return py::make_tuple(np.attr("vstack")(probability_parts_), np.attr("hstack")(prediction_parts_));
  }

 private:
  static bool has_rows(const py::object& probabilities, const py::object& predictions, Py_ssize_t rows) {
    if (!plain_array(probabilities) || !plain_array(predictions)) return false;
    py::array p = probabilities, q = predictions;
    return p.ndim() >= 1 && q.ndim() >= 1 && p.shape(0) == rows && q.shape(0) == rows;
  }

  static bool plain_array(const py::object& value) {
    return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(lib().np.attr("ndarray").ptr());
  }

  // Whether (probabilities, predictions) can be appended to arrays shaped like (probs, preds).
  static bool fits_together(const py::object& probs, const py::object& preds, const py::object& new_probs,
                            const py::object& new_preds) {
    if (!plain_array(probs) || !plain_array(preds) || !plain_array(new_probs) || !plain_array(new_preds)) {
      return false;
    }
    py::array p = probs, q = preds, np_ = new_probs, nq = new_preds;
    return p.ndim() == 2 && np_.ndim() == 2 && p.shape(1) == np_.shape(1) &&
           p.dtype().equal(py::dtype::of<double>()) && np_.dtype().equal(py::dtype::of<double>()) &&
           q.ndim() == 1 && nq.ndim() == 1 && q.dtype().equal(nq.dtype()) && q.dtype().kind() != 'O';
  }

  // Copies `rows` (of the same layout, checked by fits_together) into `target` from row `at` on.
  static void copy_rows(const py::array& target, Py_ssize_t at, const py::array& rows) {
    const Py_ssize_t n = rows.shape(0);
    if (at < 0 || at + n > target.shape(0)) throw std::out_of_range("slice rows beyond the joined table");
    if (rows.flags() & py::array::c_style) {
      const bind::Records source = bind::read_records(
          rows.ndim() == 1 ? py::object(rows) : py::object(rows.attr("reshape")(-1)), "a slice");
      if (source.itemsize * source.size != static_cast<std::size_t>(n * target.strides(0))) {
        throw std::logic_error("a slice's rows differ in width from the joined table's");
      }
      auto* dst = static_cast<char*>(const_cast<py::array&>(target).mutable_data()) + at * target.strides(0);
      const unsigned char* src = source.data;
      const std::size_t bytes = source.itemsize * source.size;
      py::gil_scoped_release release;
      std::memcpy(dst, src, bytes);
    } else {
      target[py::slice(py::int_(at), py::int_(at + n), py::none())] = rows;
    }
  }

  py::object head(const py::array& buffer) const {
    return buffer[py::slice(py::none(), py::int_(filled_), py::none())];
  }

  void spill() {
    if (count_ >= 2 && first_.first) {
      probability_parts_.append(first_.first);
      prediction_parts_.append(first_.second);
      first_ = {};
    }
    if (probability_buffer_) {
      probability_parts_.append(head(probability_buffer_));
      prediction_parts_.append(head(prediction_buffer_));
      probability_buffer_ = py::array();
      prediction_buffer_ = py::array();
    }
  }

  Py_ssize_t capacity_;
  Py_ssize_t filled_ = 0;
  Py_ssize_t first_rows_ = 0;
  int count_ = 0;
  std::pair<py::object, py::object> first_;
  py::array probability_buffer_, prediction_buffer_;
  py::list probability_parts_, prediction_parts_;
};

py::tuple split_and_score(py::object self, py::object score, py::object input_df, py::object batch_size,
                          py::object progress_bar) {
  auto& L = lib();
  PyObject* batch_index = PyNumber_Index(batch_size.ptr());
  if (batch_index == nullptr) throw py::error_already_set();
  const Py_ssize_t batch = py::reinterpret_steal<py::int_>(batch_index).cast<Py_ssize_t>();
  if (batch < 1) {
    // A batch of no rows would never advance through the table.
    raise(PyExc_ValueError, format("batch_size must be a positive number of rows, got {}", batch_size));
  }
  auto row_count = [&] { return static_cast<Py_ssize_t>(py::len(input_df)); };
  Py_ssize_t start = 0;
  Py_ssize_t end = std::min(batch, row_count());
  py::object bar =
      L.tqdm("total"_a = row_count(), "desc"_a = "Scoring training dataframe...", "unit"_a = "rows",
             "file"_a = L.sys.attr("stdout"), "dynamic_ncols"_a = true, "disable"_a = !truthy(progress_bar));
  py::object iloc = input_df.attr("iloc");
  py::object check_probabilities = self.attr("_validate_score_probabilities");
  py::object check_predictions = self.attr("_validate_score_predictions");
  py::object update = bar.attr("update");
  SliceJoiner joined(row_count());
  while (start < row_count()) {
    py::object slice_rows = iloc[py::slice(py::int_(start), py::int_(end), py::none())];
    auto [probabilities, predictions] = unpack_pair(score(slice_rows));
    py::int_ rows(end - start);
    probabilities = check_probabilities(probabilities, rows);
    predictions = check_predictions(predictions, rows);
    joined.add(std::move(probabilities), std::move(predictions), end - start);
    update("n"_a = rows);
    start = end;
    end = std::min(end + batch, row_count());
  }
  bar.attr("close")();
  return joined.result();
}

// ---------------------------------------------------------------------------------------------------
// Training.

py::dict search_distributions() {
  auto& L = lib();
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
  return values.attr("astype")(lib().builtins.attr("str")).attr("str").attr("lower")();
}

void generate(py::object self, py::object score, py::object input_df, py::object optimise,
              py::object callback, py::object progress_bar, py::object batch_size) {
  auto& L = lib();
  if (!truthy(score)) raise_plain("The score function is invalid. Please send a valid function in input.");

  py::object label_column = self.attr("label_column");
  py::object feature_columns = self.attr("feature_columns");
  py::object categorical_columns = self.attr("categorical_columns");
  py::object unique = L.np.attr("unique");
  py::object concat = L.pd.attr("concat");

  py::object labels_before = unique(input_df[label_column]);
  py::object new_input = input_df.attr("dropna")("subset"_a = feature_columns);
  if (py::len(new_input) == 0) {
    raise_drift(
        "There are no rows left in the training data after dropping missing values. "
        " Please fix the missing values in the training data.");
  }
  py::object train_df = new_input[feature_columns];
  py::object train_y_df = new_input[label_column];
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

  const bool text_labels = py::object(train_y_df.attr("dtype")).equal(py::str("object"));
  py::object matches;
  if (text_labels) {
    matches = compare(lowered_text(L.pd.attr("Series")(train_predictions)), lowered_text(train_y_df), Py_EQ);
  } else {
    matches = compare(train_predictions, train_y_df, Py_EQ);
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
    search.attr("fit")(ddm_train, ddm_train_y);
    self.attr("dd_model") = search.attr("best_estimator_");
  } else {
    py::tuple shape = ddm_train.attr("shape");
    const long long cells = shape[0].cast<long long>() * shape[1].cast<long long>();
    const double learning_rate = cells < 1000000 ? 0.05 : 0.1;
    if (truthy(callback)) callback(stage_value("CREATE_DRIFT_MODEL"));
    self.attr("dd_model") = L.gradient_boosting(
        "random_state"_a = random_state(), "learning_rate"_a = learning_rate, "n_estimators"_a = 1500,
        "verbose"_a = 0, "n_iter_no_change"_a = 5, "min_samples_split"_a = 0.005,
        "min_samples_leaf"_a = 0.0005, "max_leaf_nodes"_a = 10);
    self.attr("dd_model").attr("fit")(ddm_train, ddm_train_y);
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
  py::object ddm_test_predictions = self.attr("dd_model").attr("predict")(ddm_test);
  py::object correct = ddm_test_predictions.attr("sum")();
  py::object total = py::int_(py::len(ddm_test_predictions));
  PyObject* share = PyNumber_TrueDivide(correct.ptr(), total.ptr());
  if (share == nullptr) throw py::error_already_set();
  self.attr("base_predicted_accuracy") = py::reinterpret_steal<py::object>(share);
}

// ---------------------------------------------------------------------------------------------------
// Archive.

void add_member(py::object& tar, const char* name, const py::bytes& content) {
  auto& L = lib();
  py::object info = L.tarfile.attr("TarInfo")(name);
  info.attr("size") = py::len(content);
  tar.attr("addfile")(info, L.io.attr("BytesIO")(content));
}

py::bytes json_bytes(const py::object& value) {
  return lib().json.attr("dumps")(value, "indent"_a = 4).attr("encode")("utf8");
}

// Writes the archive members into an open raw file; a failure leaves the tar stream closed without its
// end blocks, as leaving a `with tarfile.open(...)` block by an error does.
void write_members(py::object raw, const py::object& gzip_name, const py::object& accuracy_sentinel,
                   const py::object& constraints, py::object ddm_properties) {
  auto& L = lib();
  py::object tar = L.tarfile.attr("open")("name"_a = gzip_name, "mode"_a = "w:gz", "fileobj"_a = raw);
  try {
    if (truthy(accuracy_sentinel))
      add_member(tar, "accuracy_sentinel.pkl", L.pickle.attr("dumps")(accuracy_sentinel));
    if (ddm_properties.is_none()) ddm_properties = py::dict();
    ddm_properties["drift_model_version"] = format("scikit-learn-{}", L.sklearn.attr("__version__"));
    add_member(tar, "ddm_properties.json", json_bytes(ddm_properties));
    if (truthy(constraints)) add_member(tar, "data_drift_constraints.json", json_bytes(constraints));
  } catch (py::error_already_set& e) {
    try {
      py::object trace = e.trace() ? e.trace() : py::none();
      tar.attr("__exit__")(e.type(), e.value(), trace);
    } catch (py::error_already_set&) {
      // The write error is the one to report.
    }
    throw;
  }
  tar.attr("close")();
}

void create_model_tar(py::object accuracy_sentinel, py::object constraints, py::object ddm_properties,
                      py::object path_prefix, py::object file_name) {
  auto& L = lib();
  py::object os_path = L.os.attr("path");
  py::object raw = py::none();
  py::object temp_path = py::none();
  try {
    L.os.attr("makedirs")(path_prefix, "exist_ok"_a = true);
    py::str name = L.os.attr("fsdecode")(file_name);
    py::object builtin_open = L.builtins.attr("open");
    if (py::len(name) == 0 || truthy(name.attr("endswith")(py::make_tuple(L.os.attr("sep"), "/")))) {
      // Not a file name at all: let opening it raise the runtime's own error.
      builtin_open(name, "wb");
    }
    // The archive is written beside its target and renamed over it only once complete, so a failed
    // write never destroys an earlier good archive. A link is followed, as opening the path would.
    py::object target = os_path.attr("realpath")(name);
    py::str temp_name =
        format(".{}.{}.tmp", os_path.attr("basename")(target), L.uuid.attr("uuid4")().attr("hex"));
    temp_path = os_path.attr("join")(os_path.attr("dirname")(target), temp_name);
    raw = builtin_open(temp_path, "xb");
    write_members(raw, target, accuracy_sentinel, constraints, ddm_properties);
    raw.attr("flush")();
    L.os.attr("fsync")(raw.attr("fileno")());
    raw.attr("close")();
    if (truthy(os_path.attr("isfile")(target))) {
      // Keep the permissions of the archive being replaced, as truncating it in place would.
      py::object mode = L.os.attr("stat")(target).attr("st_mode");
      L.os.attr("chmod")(temp_path, mode.attr("__and__")(07777));
    }
    L.os.attr("replace")(temp_path, target);
  } catch (py::error_already_set& e) {
    // Cleaning up is best effort and the original error is the one to report. The temporary file is
    // unlinked whether or not closing it succeeds: on a full disk the close fails too, and a file left
    // behind would keep the disk full.
    try {
      if (!raw.is_none()) raw.attr("close")();
    } catch (py::error_already_set&) {
    }
    try {
      if (!temp_path.is_none() && truthy(os_path.attr("lexists")(temp_path))) L.os.attr("unlink")(temp_path);
    } catch (py::error_already_set&) {
    }
    if (e.matches(PyExc_OSError) || e.matches(L.pickle.attr("PickleError")) ||
        e.matches(L.tarfile.attr("TarError"))) {
      raise_while_handling(PyExc_Exception, kTarError, e);
    }
    throw;
  }
}

// ---------------------------------------------------------------------------------------------------
// Random search.

void search_init(py::object self, py::object estimator, py::object param_distributions,
                 py::object progress_bar, py::object callback, py::object n_iter, py::object scoring,
                 py::object n_jobs, py::object refit, py::object cv, py::object verbose,
                 py::object pre_dispatch, py::object random_state_arg, py::object error_score,
                 py::object return_train_score, py::object model_stage) {
  self.attr("param_distributions") = param_distributions;
  self.attr("n_iter") = n_iter;
  self.attr("random_state") = random_state_arg;
  self.attr("progress_bar") = progress_bar;
  self.attr("callback") = callback;
  self.attr("model_stage") = model_stage;
  py::object base = lib().builtins.attr("super")(lib().search_cls, self);
  base.attr("__init__")("estimator"_a = estimator, "param_distributions"_a = self.attr("param_distributions"),
                        "n_iter"_a = self.attr("n_iter"), "random_state"_a = self.attr("random_state"),
                        "scoring"_a = scoring, "n_jobs"_a = n_jobs, "refit"_a = refit, "cv"_a = cv,
                        "verbose"_a = verbose, "pre_dispatch"_a = pre_dispatch, "error_score"_a = error_score,
                        "return_train_score"_a = return_train_score);
}

void run_search(py::object self, py::object evaluate_candidates) {
  auto& L = lib();
  // Every candidate is drawn before the first is evaluated, so a fixed seed gives a fixed list.
  py::list candidates(L.parameter_sampler(self.attr("param_distributions"), self.attr("n_iter"),
                                          "random_state"_a = self.attr("random_state")));
  const py::int_ total(py::len(candidates));
  py::object bar =
      L.tqdm(candidates, "desc"_a = "Optimising Drift Detection Model...", "file"_a = L.sys.attr("stdout"),
             "unit"_a = "models", "dynamic_ncols"_a = true, "disable"_a = !truthy(self.attr("progress_bar")));
  py::object clock = L.time.attr("time");
  long long step = 0;
  for (py::handle candidate : bar) {
    py::float_ start_time(clock().cast<double>() * 1000.0);
    py::list one;
    one.append(candidate);
    evaluate_candidates(one);
    ++step;
    py::object callback = self.attr("callback");
    if (truthy(callback)) {
      py::object answer = callback(self.attr("model_stage"), "progress_step"_a = step,
                                   "progress_total_count"_a = total, "start_time"_a = start_time);
      if (truthy(answer)) return;  // the caller cancelled the rest of the search
    }
  }
}

}  // namespace

PYBIND11_MODULE(accuracy_sentinel, m) {
  m.doc() = "The accuracy sentinel: training, random search, run-time scoring and the sentinel archive.";

  auto& L = lib();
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

  ClassBuilder sentinel(m, "AccuracySentinel",
                        "Predicts, row by row, whether a customer's model classifies the row correctly.");
  L.sentinel_cls = sentinel.cls();
  sentinel.attr("RANDOM_STATE", py::int_(111));
  L.np.attr("random").attr("seed")(L.sentinel_cls.attr("RANDOM_STATE"));

  sentinel
      .def("__init__", {"label_column", "feature_columns", Param("categorical_columns", py::none())},
           &sentinel_init)
      .def("_validate_score_probabilities", {"probabilities", "expected_rows"}, &validate_score_probabilities,
           "The slice's probabilities as 64-bit floats, or a plain error naming the fault.")
      .def("_validate_score_predictions", {"predictions", "expected_rows"}, &validate_score_predictions,
           "The slice's predictions in the training labels' type, or an error naming the fault.")
      .def("_get_probability_dataframe", {"probabilities"}, &get_probability_dataframe,
           "The probability feature columns of a probability matrix.")
      .def("_get_predicted_labels", {"probabilities", "predictions"}, &get_predicted_labels,
           "The training label that each probability column stands for.")
      .def("_balance_data", {"train", "train_y"}, &balance_data,
           "Oversamples the smaller of the correct/incorrect classes up to the size of the larger one.")
      .def("_predict", {"input_df", "probability_column_name"}, &predict,
           "Scores rows at run time: the input rows with the probability features, 'prediction' and "
           "'prediction_confidence'.")
      .def("_split_and_score", {"score", "input_df", "batch_size", "progress_bar"}, &split_and_score,
           "Runs the score function over the table in slices and checks its output.")
      .def(
          "generate",
          {"score", "input_df", Param("optimise", py::bool_(true)), Param("callback", py::none()),
           Param("progress_bar", py::bool_(true)), Param("batch_size", py::int_(5000))},
          &generate,
          "Trains the sentinel from the training table `input_df` and the customer's score function (rows -> "
          "(probabilities, predictions)), with a random search when `optimise`; `callback(stage)` hears of "
          "each stage. Returns None; the fitted model and accuracies are stored on the sentinel.")
      .def_static(
          "create_model_tar",
          {"accuracy_sentinel", Param("constraints", py::none()), Param("ddm_properties", py::none()),
           Param("path_prefix", py::str(".")), Param("file_name", py::str("accuracy_sentinel.tar.gz"))},
          &create_model_tar,
          "Writes the sentinel archive (gzip tar) to `file_name`: the pickled sentinel, its properties and "
          "the constraints document, each when given. Returns None.");

  py::dict search_ns;
  py::list required;
  required.append("estimator");
  required.append("param_distributions");
  search_ns["_required_parameters"] = required;
  ClassBuilder search(
      m, "CustomRandomSearch",
      "Randomised hyper-parameter search that evaluates one candidate at a time, with a progress "
      "bar and a callback that can stop the search.",
      py::make_tuple(L.randomized_search), search_ns);
  L.search_cls = search.cls();
  search
      .def("__init__",
           {"estimator", "param_distributions", Param("progress_bar", py::bool_(true)),
            Param("callback", py::none()), Param("n_iter", py::int_(10)), Param("scoring", py::none()),
            Param("n_jobs", py::none()), Param("refit", py::bool_(true)), Param("cv", py::str("warn")),
            Param("verbose", py::int_(0)), Param("pre_dispatch", py::str("2*n_jobs")),
            Param("random_state", py::none()), Param("error_score", py::str("raise")),
            Param("return_train_score", py::bool_(false)), Param("model_stage", py::none())},
           &search_init)
      .def("_run_search", {"evaluate_candidates"}, &run_search,
           "Evaluates the drawn candidates one by one, reporting each to the callback.");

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
  L.drift_exception = bind::make_exception(m, "DriftException", PyExc_Exception, nullptr);
}
