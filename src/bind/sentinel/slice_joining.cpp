// Scoring the training table in slices and joining the checked slices into whole-table arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "bind/sentinel/sentinel.hpp"

namespace orvik::bind::sentinel {

namespace {

using namespace py::literals;

// Joins the checked arrays of one kind (the probabilities row-wise, the predictions end to end) into the
// whole table's array, equal in shape, element type and values to NumPy's own stacking of every slice
// (`vstack` or `hstack`), without re-stacking the accumulated rows for every slice. The table's row count
// is known before the first slice, so the first slice lays out an array sized for the whole table, and
// each slice that agrees with that layout (a plain array of the same element type and the same sizes
// beyond the rows) is copied straight into it, its own array freed at once. A slice that does not fit
// (text predictions of another width; an ndarray subclass, whose type NumPy's stacking may keep) ends the
// copying: what the buffer holds and every later slice are stacked once at the end, by NumPy, which
// widens as it does.
class SliceJoiner {
 public:
  SliceJoiner(Py_ssize_t table_rows, const char* stacking, int ndim)
      : capacity_(table_rows), stacking_(stacking), ndim_(ndim) {}

  void add(py::object slice) {
    // Only the first slice finds neither a buffer nor a part.
    if (!buffer_ && parts_.empty() && plain_layout(slice)) buffer_ = Buffer{whole_table_like(slice), 0};
    if (buffer_ && fits(*buffer_, slice)) {
      copy_into(*buffer_, slice);
      return;
    }
    if (buffer_) {
      parts_.append(head(*buffer_));
      buffer_.reset();
    }
    parts_.append(slice);
  }

  // The whole table's array; call only once a slice came.
  py::object result() const {
    if (buffer_) return head(*buffer_);
    return state().np.attr(stacking_)(parts_);
  }

 private:
  struct Buffer {
    py::array rows;  // sized for the whole table
    Py_ssize_t filled;
  };

  static Py_ssize_t rows(const py::handle& slice) {
    return py::reinterpret_borrow<py::array>(slice).shape(0);
  }

  // A plain array (no subclass) of the stacking's dimensions: its rows can be copied as they are.
  bool plain_layout(const py::handle& slice) const {
    return Py_TYPE(slice.ptr()) == reinterpret_cast<PyTypeObject*>(state().ndarray.ptr()) &&
           py::reinterpret_borrow<py::array>(slice).ndim() == ndim_;
  }

  py::array whole_table_like(const py::handle& slice) const {
    auto like = py::reinterpret_borrow<py::array>(slice);
    py::list shape;
    shape.append(py::int_(capacity_));
    for (py::ssize_t axis = 1; axis < ndim_; ++axis) shape.append(py::int_(like.shape(axis)));
    return state().np.attr("empty")(py::tuple(shape), like.dtype());
  }

  // Whether copying the slice's rows into the buffer gives what NumPy's stacking would: a plain array of
  // the buffer's element type and sizes beyond the rows, and room left for its rows (the table's
  // length is read again for every slice, and a score function may add rows to it).
  bool fits(const Buffer& buffer, const py::handle& slice) const {
    if (!plain_layout(slice)) return false;
    auto b = py::reinterpret_borrow<py::array>(slice);
    if (!buffer.rows.dtype().equal(b.dtype()) || buffer.filled + b.shape(0) > capacity_) return false;
    for (py::ssize_t axis = 1; axis < ndim_; ++axis) {
      if (buffer.rows.shape(axis) != b.shape(axis)) return false;
    }
    return true;
  }

  // NumPy's own copy into the buffer's next rows, whatever the slice's memory order or strides.
  static void copy_into(Buffer& buffer, const py::handle& slice) {
    const Py_ssize_t n = rows(slice);
    buffer.rows[py::slice(py::int_(buffer.filled), py::int_(buffer.filled + n), py::none())] = slice;
    buffer.filled += n;
  }

  static py::object head(const Buffer& buffer) {
    if (buffer.filled == buffer.rows.shape(0)) return buffer.rows;
    return buffer.rows[py::slice(py::none(), py::int_(buffer.filled), py::none())];
  }

  Py_ssize_t capacity_;
  const char* stacking_;
  int ndim_;
  std::optional<Buffer> buffer_;  // from the first slice, while every slice fits it
  py::list parts_;                // the slices NumPy stacks at the end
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
  // A switched-off bar shows nothing and leaves nothing behind, yet making one costs about as much as
  // scoring a small slice: none is made then.
  std::optional<py::object> bar;
  if (truthy(progress_bar)) {
    bar = L.tqdm("total"_a = row_count(), "desc"_a = "Scoring training dataframe...", "unit"_a = "rows",
                 "file"_a = L.sys.attr("stdout"), "dynamic_ncols"_a = true, "disable"_a = false);
  }
  py::object iloc = input_df.attr("iloc");
  py::object check_probabilities = self.attr("_validate_score_probabilities");
  py::object check_predictions = self.attr("_validate_score_predictions");
  SliceJoiner probabilities_joined(row_count(), "vstack", 2);
  SliceJoiner predictions_joined(row_count(), "hstack", 1);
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
    probabilities_joined.add(std::move(probabilities));
    predictions_joined.add(std::move(predictions));
    if (bar) bar->attr("update")("n"_a = rows);
    start = end;
    end += std::min(batch, row_count() - end);  // no overflow for a batch near the largest integer
  }
  if (bar) bar->attr("close")();
  if (start == 0) return py::make_tuple(py::none(), py::none());  // a table without rows: nothing scored
  return py::make_tuple(probabilities_joined.result(), predictions_joined.result());
}

}  // namespace

void register_slice_joining(ClassBuilder& cls) {
  cls.def("_split_and_score",
          {Param("score", Arg::any("the caller's score function; each answer is checked")),
           Param("input_df", Arg::pandas_frame()), Param("batch_size", Arg::integer()),
           Param("progress_bar", Arg::truth())},
          &split_and_score,
          R"(Runs the score function over the table in slices and checks each slice's answer.
score: the customer's score function; for each slice it returns (probabilities, predictions), two NumPy arrays. None or another value that is no pair raises TypeError, a single array or a tuple or list of another length ValueError, each saying what came back.
input_df: the table to score, handed over in consecutive slices that keep its row labels.
batch_size: the most rows per call of score, a positive integer.
progress_bar: show a progress bar on standard output.
Returns (probabilities, predictions) for the whole table in row order; (None, None) for a table without rows.)");
}

}  // namespace orvik::bind::sentinel
