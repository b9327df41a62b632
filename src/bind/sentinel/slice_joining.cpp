// Scoring the training table in slices and joining the checked slices into whole-table arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <utility>

#include "bind/sentinel/sentinel.hpp"

namespace orvik::bind::sentinel {

namespace {

using namespace py::literals;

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
      auto& np = state().np;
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
    auto& np = state().np;
    return py::make_tuple(np.attr("vstack")(probability_parts_), np.attr("hstack")(prediction_parts_));
  }

 private:
  static bool has_rows(const py::object& probabilities, const py::object& predictions, Py_ssize_t rows) {
    if (!plain_array(probabilities) || !plain_array(predictions)) return false;
    py::array p = probabilities, q = predictions;
    return p.ndim() >= 1 && q.ndim() >= 1 && p.shape(0) == rows && q.shape(0) == rows;
  }

  static bool plain_array(const py::object& value) {
    return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(state().np.attr("ndarray").ptr());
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
    if (at < 0 || at + n > target.shape(0)) raise(PyExc_IndexError, "slice rows beyond the joined table");
    if (rows.flags() & py::array::c_style) {
      const bind::Records source = bind::read_records(
          rows.ndim() == 1 ? py::object(rows) : py::object(rows.attr("reshape")(-1)), "a slice");
      if (source.itemsize * source.size != static_cast<std::size_t>(n * target.strides(0))) {
        raise(PyExc_RuntimeError, "a slice's rows differ in width from the joined table's");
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

// The score function's answer for one slice. Python's own unpacking errors ("cannot unpack
// non-iterable NoneType object", "too many values to unpack") leave the customer guessing; the usual
// slips (None, a single array, a wrong number of values) get the contract and a short account of what
// came back (types and sizes, never the values), with the error type Python's unpacking would give.
std::pair<py::object, py::object> score_output(py::handle result) {
  const std::string contract =
      "The score function must return (probabilities, predictions): two NumPy arrays, the probabilities "
      "of shape (rows, classes) and the predictions of shape (rows,); it returned ";
  PyObject* v = result.ptr();
  if (v == Py_None) raise(PyExc_TypeError, contract + "None.");
  if (is_ndarray(result)) {
    raise(PyExc_ValueError,
          contract + "a single NumPy array of shape " + std::string(py::str(result.attr("shape"))) + ".");
  }
  if (PyTuple_Check(v) || PyList_Check(v)) {
    const std::size_t n = py::len(result);
    if (n == 2) return unpack_pair(result);
    constexpr std::size_t kShown = 5;
    std::string items;
    std::size_t shown = 0;
    for (py::handle item : result) {
      if (shown == kShown) {
        items += ", ...";
        break;
      }
      if (shown > 0) items += ", ";
      items += Py_TYPE(item.ptr())->tp_name;
      ++shown;
    }
    raise(PyExc_ValueError, contract + "a " + Py_TYPE(v)->tp_name + " of " + std::to_string(n) +
                                (n == 1 ? " item" : " items") + (n == 0 ? "" : " (" + items + ")") + ".");
  }
  if (Py_TYPE(v)->tp_iter == nullptr && !PySequence_Check(v)) {
    raise(PyExc_TypeError, contract + "a value of type " + Py_TYPE(v)->tp_name + ".");
  }
  return unpack_pair(result);
}

py::tuple split_and_score(py::object self, py::object score, py::object input_df, py::object batch_size,
                          py::object progress_bar) {
  auto& L = state();
  const Py_ssize_t batch = checked_batch_size(batch_size);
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
    // A step of no rows would never reach the end: refused here too, whatever the entry let through.
    if (end <= start) {
      raise(PyExc_ValueError,
            py::str("batch_size must be a positive number of rows, got {}").format(py::int_(end - start)));
    }
    py::object slice_rows = iloc[py::slice(py::int_(start), py::int_(end), py::none())];
    auto [probabilities, predictions] = score_output(score(slice_rows));
    py::int_ rows(end - start);
    probabilities = check_probabilities(probabilities, rows);
    predictions = check_predictions(predictions, rows);
    joined.add(std::move(probabilities), std::move(predictions), end - start);
    update("n"_a = rows);
    start = end;
    end += std::min(batch, row_count() - end);  // no overflow for a batch near the largest integer
  }
  bar.attr("close")();
  return joined.result();
}

}  // namespace

void register_slice_joining(ClassBuilder& cls) {
  cls.def("_split_and_score",
          {Param("score", Arg::any("the caller's score function; each answer is checked")),
           Param("input_df", Arg::pandas_frame()), Param("batch_size", Arg::integer()),
           Param("progress_bar", Arg::truth().or_none())},
          &split_and_score,
          R"(Runs the score function over the table in slices and checks each slice's answer.
score: the customer's score function; for each slice it returns (probabilities, predictions), two NumPy arrays. None or another value that is no pair raises TypeError, a single array or a tuple or list of another length ValueError, each saying what came back.
input_df: the table to score, handed over in consecutive slices that keep its row labels.
batch_size: the most rows per call of score, a positive integer.
progress_bar: show a progress bar on standard output.
Returns (probabilities, predictions) for the whole table in row order; (None, None) for a table without rows.)");
}

}  // namespace orvik::bind::sentinel
