// Probability features, the label each probability column stands for, and run-time scoring.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "bind/arguments.hpp"
#include "bind/column_checks.hpp"
#include "bind/sentinel/sentinel.hpp"
#include "core/sentinel/probability_features.hpp"

namespace orvik::bind::sentinel {

namespace {

using namespace py::literals;
namespace kernel = ::orvik::sentinel;

py::object top_two_difference_of(const py::object& probabilities) {
  auto& L = state();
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
  py::object prob_df = state().pd.attr("DataFrame")(probabilities, "columns"_a = columns);
  prob_df[kTopTwoColumn] = top_two_difference_of(probabilities);
  return prob_df;
}

py::list get_predicted_labels(py::object self, py::object probabilities, py::object predictions) {
  auto& L = state();
  py::object training_labels = self.attr("training_labels");
  const std::size_t k = py::len(training_labels);
  std::vector<py::object> slots(k);  // a null handle marks an empty slot

  auto in_slots = [&](py::handle value) {
    for (const py::object& s : slots) {
      if (s && checked(PyObject_RichCompareBool(value.ptr(), s.ptr(), Py_EQ)) == 1) return true;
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
      if (static_cast<std::size_t>(column) >= k)
        raise(PyExc_IndexError, "list assignment index out of range");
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

// Raises ValueError for a probability column whose cells do not hold one probability per class the
// sentinel was trained on: `found` tells what they hold and `where` which rows.
[[noreturn]] void refuse_probability_cells(const py::object& self, py::handle column,
                                           const std::string& found, const std::string& where,
                                           const py::error_already_set* caught) {
  py::list labels(self.attr("predicted_labels"));
  py::str text =
      py::str(
          "The probability column {} holds {} {}, but the sentinel was trained on {} classes ({}). Each "
          "cell must hold one probability per class, in the order of the score function's output.")
          .format(py::repr(column), found, where, py::len(labels), listed_reprs(labels, 10));
  if (caught != nullptr) raise_while_handling(PyExc_ValueError, text, *caught);
  raise(PyExc_ValueError, text);
}

// What a cell holds in place of `classes` probabilities; empty when it holds that many.
std::string cell_mismatch(py::handle cell, std::size_t classes) {
  if (!PySequence_Check(cell.ptr()) || PyUnicode_Check(cell.ptr())) {
    return "no sequence (" + short_repr(cell) + ")";
  }
  const std::size_t n = py::len(cell);
  return n == classes ? std::string() : std::to_string(n) + (n == 1 ? " value" : " values");
}

constexpr const char* kProbabilityCellsFix =
    "Each cell must hold the customer model's class probabilities for the row: finite numbers, one per class "
    "the sentinel was trained on.";

// The probability cells stacked into a rows x classes float64 matrix (cells of numeral texts converted, as
// training converts the score function's probabilities). An empty column gives an empty matrix of
// that width; cells of another length than the sentinel's classes are refused naming the column, the
// length and the classes, since NumPy and pandas name neither, and so are cells holding an infinity or a
// NaN. An untrained sentinel (no classes) keeps the libraries' own errors.
py::object probability_matrix(const py::object& self, const py::object& cells, py::handle column,
                              const py::object& row_labels) {
  auto& L = state();
  const std::size_t classes = py::len(self.attr("predicted_labels"));
  if (py::len(cells) == 0) {
    return L.np.attr("empty")(py::make_tuple(0, classes), "dtype"_a = L.np.attr("float64"));
  }
  py::object matrix;
  try {
    matrix = L.np.attr("stack")(cells);
  } catch (py::error_already_set& e) {
    if (classes == 0 || !e.matches(PyExc_ValueError)) throw;
    // Cells of unequal shapes: the first that does not hold one probability per class is named.
    std::size_t i = 0;
    for (py::handle cell : cells.attr("to_numpy")()) {
      const std::string found = cell_mismatch(cell, classes);
      if (!found.empty()) {
        refuse_probability_cells(
            self, column, found,
            "in the row labelled " + std::string(py::str(py::repr(row_labels[py::int_(i)]))), &e);
      }
      ++i;
    }
    throw;
  }
  py::array stacked = matrix;
  if (classes > 0 && (stacked.ndim() != 2 || static_cast<std::size_t>(stacked.shape(1)) != classes)) {
    std::string found;
    if (stacked.ndim() == 1) {
      found = "a single number";
    } else if (stacked.ndim() == 2) {
      found = std::to_string(stacked.shape(1)) + (stacked.shape(1) == 1 ? " value" : " values");
    } else {
      std::string dims;
      for (py::ssize_t d = 1; d < stacked.ndim(); ++d) {
        dims += (d > 1 ? ", " : "") + std::to_string(stacked.shape(d));
      }
      found = "an array of shape (" + dims + ")";
    }
    refuse_probability_cells(self, column, found, "per row", nullptr);
  }
  if (classes > 0 && stacked.dtype().kind() != 'f') {
    // Cells of texts, objects, integers or truth values are read as training reads the score function's
    // probabilities: converted to float64, so numeral texts ("0.25") count as their numbers. A cell that
    // does not convert is named, as NumPy's error names neither the column nor the row.
    try {
      matrix = matrix.attr("astype")(L.np.attr("float64"));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
      const std::string account = non_number_account(matrix, row_labels);
      if (account.empty()) throw;
      raise_while_handling(
          PyExc_ValueError,
          py::str("The probability column {} {}. {}").format(py::repr(column), account, kProbabilityCellsFix),
          e);
    }
  }
  if (classes > 0) {
    // Values outside 0 to 1 are scored as they are, but the classifier refuses infinities and NaNs
    // without naming the column or the row.
    std::string account = infinite_account(matrix, row_labels);
    if (account.empty()) account = nan_account(matrix, row_labels);
    if (!account.empty()) {
      raise(PyExc_ValueError, py::str("The probability column {} {}. {}")
                                  .format(py::repr(column), account, kProbabilityCellsFix));
    }
  }
  return matrix;
}

py::object predict(py::object self, py::object input_df, py::object probability_column_name) {
  auto& L = state();
  py::object feature_columns = self.attr("feature_columns");
  py::object categorical_columns = self.attr("categorical_columns");
  require_sentinel_column_lists(feature_columns, categorical_columns);
  require_columns(input_df, feature_columns, {"scoring table", "a feature column"});
  one_column(input_df, probability_column_name, {"scoring table", "the probability column"});
  py::object new_input = input_df.attr("dropna")("subset"_a = feature_columns);
  py::object row_labels = new_input.attr("index");  // for error texts: the caller's labels of the rows kept
  new_input.attr("reset_index")("drop"_a = true, "inplace"_a = true);
  refuse_unreadable_features(new_input, feature_columns, categorical_columns, row_labels,
                             FeatureStep::kScoring);
  py::object encoded_df = new_input.attr("copy")();
  encode_categoricals(encoded_df, categorical_columns, self.attr("categorical_map"));
  py::object matrix =
      probability_matrix(self, encoded_df[probability_column_name], probability_column_name, row_labels);
  py::object prob_df = self.attr("_get_probability_dataframe")(matrix);
  py::object concat = L.pd.attr("concat");
  encoded_df = concat(py::make_tuple(encoded_df, prob_df), "axis"_a = 1);
  py::object output_df = concat(py::make_tuple(new_input.attr("copy")(), prob_df), "axis"_a = 1);
  py::object model = self.attr("dd_model");
  if (py::len(output_df) == 0) {
    // An empty window (no rows, or none with every feature): the classifier takes no empty table, so the
    // two result columns are made empty with the dtypes its answers have.
    output_df["prediction"] = model.attr("classes_")[py::slice(0, 0, 1)];
    output_df["prediction_confidence"] = L.np.attr("empty")(0, "dtype"_a = L.np.attr("float64"));
    return output_df;
  }
  py::object features = classifier_input(encoded_df[self.attr("ddm_features")]);
  output_df["prediction"] = model.attr("predict")(features);
  output_df["prediction_confidence"] = L.np.attr("max")(model.attr("predict_proba")(features), "axis"_a = 1);
  return output_df;
}

}  // namespace

void register_scoring(ClassBuilder& cls) {
  cls.def("_get_probability_dataframe", {Param("probabilities", Arg::any("an array the score checks made"))},
          &get_probability_dataframe,
          R"(The probability feature columns of a probability matrix, rows numbered from 0.
probabilities: rows x classes, columns in the score function's class order (one per predicted_labels entry).
Columns: "Probability of Class '<label>'" per predicted_labels entry, then "Probability Difference Between Top Two Classes".)")
      .def(
          "_get_predicted_labels",
          {Param("probabilities", Arg::any("an array the score checks made")),
           Param("predictions", Arg::any("an array the score checks made"))},
          &get_predicted_labels,
          R"(The training label that each probability column stands for, read from rows without a tied maximum.
probabilities: the training split's checked probabilities.
predictions: the training split's checked predictions.
A column the rows leave open is named "Missing Label <uuid4>".)")
      .def("_predict",
           {Param("input_df", Arg::pandas_frame()), Param("probability_column_name", Arg::column_name())},
           &predict,
           R"(Scores rows at run time with a trained sentinel; the sentinel and input_df are not changed.
input_df: rows holding every feature column (categories uncoded, as in training) and the probability column; other columns are carried along.
probability_column_name: the column whose cells hold the customer model's class probabilities, one sequence per row in the score function's class order.
Returns a new frame: input_df's columns, the probability features, "prediction" (1: the customer's model is expected to be right on the row, 0: wrong) and "prediction_confidence" (the classifier's probability of that prediction).
Rows with a missing feature value are dropped and the result is numbered from 0: join it back by position among the complete rows, not by input_df's index. With no complete row left (or none given) the result is an empty frame with the same columns and dtypes.
Raises TypeError when input_df is no pandas frame, probability_column_name is a column or frame rather than a name, or a column list of the sentinel is a single text, an iterator or a dict view (or feature_columns a tuple); KeyError naming a feature column or the probability column that input_df lacks, with the columns it holds, and ValueError naming a feature column or the probability column that it holds twice, before any work.
A category unseen in training raises ValueError naming the column and the values. A value is a category only where it equals one after a conversion that loses nothing: 2.5 is not the int category 2, and the texts "False" or "no" and the number 2 are not the bool category True; a numeral text such as "2" is the int category 2. ValueError is raised too for probability cells that do not hold one value per class the sentinel was trained on (naming the column, what they hold and the classes), and for infinite values in a feature column or the probability column, a NaN or a value that is not a number in the probability column, or a value that is not a number in a feature column that is not categorical (of objects, pandas' string dtype or a category; naming the column and the first such row). Probability cells of numeral texts ("0.25") are read as their numbers, as training reads the score function's probabilities.)");
}

}  // namespace orvik::bind::sentinel
