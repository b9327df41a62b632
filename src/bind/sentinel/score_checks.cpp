// Checks of the score function's output for one slice: probabilities and predictions.
#include "core/sentinel/score_checks.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bind/sentinel/sentinel.hpp"

namespace orvik::bind::sentinel {

namespace {

using namespace py::literals;
namespace kernel = ::orvik::sentinel;

// Each check starts by testing what the score function answered for a NumPy array, with its own text,
// before the row count it is given is looked at.
std::optional<py::object> probabilities_step(py::handle, const py::tuple& given) {
  if (!is_ndarray(given[0]))
    raise_plain("The probabilities output of score function is not of type numpy.ndarray.");
  return std::nullopt;
}

std::optional<py::object> predictions_step(py::handle, const py::tuple& given) {
  if (!is_ndarray(given[0]))
    raise_plain("The predictions output of score function is not of type numpy.ndarray.");
  return std::nullopt;
}

constexpr FirstStep kProbabilitiesStep{&probabilities_step,
                                       "probabilities that are no NumPy array raise Exception before "
                                       "expected_rows is checked"};
constexpr FirstStep kPredictionsStep{
    &predictions_step,
    "predictions that are no NumPy array raise Exception before expected_rows "
    "is checked"};

py::object validate_score_probabilities(py::object self, py::object probabilities, py::object expected_rows) {
  py::tuple expected_shape = py::make_tuple(expected_rows, py::len(self.attr("training_labels")));
  py::object shape = probabilities.attr("shape");
  if (truthy(compare(shape, expected_shape, Py_NE))) {
    raise_plain(format("The shape of probabilities output of score function is {} but should be {}", shape,
                       expected_shape));
  }
  py::object converted;
  try {
    converted = probabilities.attr("astype")(state().np.attr("float64"));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    py::object name = probabilities.attr("dtype").attr("name");
    py::str text = format(
        "The probabilities output of score function is of type `{}` which can not be cast to float.", name);
    raise_while_handling(PyExc_Exception, text, e);
  }
  const bind::Matrix<double> values =
      bind::read_matrix<double>(state().np.attr("ascontiguousarray")(converted), "The probabilities output");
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
  py::object predicted_classes = state().np.attr("unique")(converted);
  for (py::handle value : predicted_classes) {
    if (!is_label(value)) {
      raise_drift(format("The model predictions {} are different from class names {} in the training data",
                         predicted_classes, py::list(training_labels)));
    }
  }
}

// Whether `values`, a NumPy array, is one of objects holding one that is no number (a text, str or bytes,
// None, pd.NA or any other object); truth values are numbers.
bool holds_non_numbers(const py::object& values) {
  py::array array = values;
  if (array.dtype().kind() != 'O') return false;
  py::array items = state().np.attr("ascontiguousarray")(array).attr("reshape")(-1);
  auto* const* cells = static_cast<PyObject* const*>(items.data());
  for (py::ssize_t i = 0; i < items.size(); ++i) {
    if (PyNumber_Check(cells[i]) == 0) return true;
  }
  return false;
}

py::object validate_score_predictions(py::object self, py::object predictions, py::object expected_rows) {
  py::tuple expected_shape = py::make_tuple(expected_rows);
  py::object shape = predictions.attr("shape");
  if (truthy(compare(shape, expected_shape, Py_NE))) {
    raise_plain(format("The shape of predictions output of score function is {} but should be {}", shape,
                       expected_shape));
  }
  py::object training_labels = self.attr("training_labels");
  py::object classnames_dtype = dtype_name(state().np.attr("asarray")(training_labels).attr("dtype"));
  if (classnames_dtype.equal(py::str("object"))) classnames_dtype = py::str("str");
  // The predictions' own element type, named only for the error text; astype leaves it unchanged.
  py::object predictions_type = predictions.attr("dtype");
  auto cast_refusal = [&] {
    return format(
        "The predictions output of score function is of type '{}' and can not be cast to training labels' "
        "type '{}'.",
        dtype_name(predictions_type), classnames_dtype);
  };
  // NumPy converts an object to a truth value by its truth, so every non-empty text would become True
  // ("False", "no", "maybe" alike) and None False, where it refuses the same texts held in a str array:
  // objects that are no numbers are refused alike. Numbers keep NumPy's rule.
  if (classnames_dtype.equal(py::str("bool")) && holds_non_numbers(predictions)) raise_plain(cast_refusal());
  py::object converted;
  try {
    converted = predictions.attr("astype")(classnames_dtype);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    raise_while_handling(PyExc_Exception, cast_refusal(), e);
  }
  if (py::len(training_labels) >= 1) check_prediction_classes(converted, training_labels);
  return converted;
}

}  // namespace

// What the score function answered: the checks themselves read it.
constexpr const char* kScoreAnswer = "the score function's answer, which this check reads";

void register_score_checks(ClassBuilder& cls) {
  cls.def("_validate_score_probabilities", kProbabilitiesStep,
          {Param("probabilities", Arg::any(kScoreAnswer)), Param("expected_rows", Arg::integer())},
          &validate_score_probabilities,
          R"(Checks one slice's probabilities and returns them as a new float64 array.
probabilities: the first item of the score function's answer.
expected_rows: the slice's row count.
Raises a plain Exception naming the fault: not a NumPy array, shape not (expected_rows, labels), not numbers, outside 0 to 1.)")
      .def(
          "_validate_score_predictions", kPredictionsStep,
          {Param("predictions", Arg::any(kScoreAnswer)), Param("expected_rows", Arg::integer())},
          &validate_score_predictions,
          R"(Checks one slice's predicted classes and returns them converted to the training labels' type (text for object labels).
predictions: the second item of the score function's answer.
expected_rows: the slice's row count.
Raises a plain Exception when they are not a NumPy array of shape (expected_rows,) or cannot be converted (for bool labels, texts are refused whether held in a str array or among objects, and so are other objects that are no numbers, None among them, whose truth NumPy would read), DriftException for a class that is not a training label (text compared without letter case).)");
}

}  // namespace orvik::bind::sentinel
