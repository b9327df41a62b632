#include <pybind11/numpy.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "bind/arguments.hpp"
#include "bind/sentinel/sentinel.hpp"
#include "core/sentinel/infinite_values.hpp"

namespace orvik::bind::sentinel {

using namespace py::literals;
namespace kernel = ::orvik::sentinel;

// NumPy computes a dtype's name in Python on every access; a scoring run asks for the same one or two
// names once per slice, so the first few are remembered by dtype identity (dtype objects are immutable,
// and the remembered ones are kept alive with their names).
py::object dtype_name(const py::object& dtype) {
  auto& names = state().dtype_names;
  for (const auto& [known, name] : names) {
    if (known.is(dtype)) return name;
  }
  py::object name = dtype.attr("name");
  if (names.size() < 16) names.emplace_back(dtype, name);
  return name;
}

bool is_ndarray(py::handle value) { return py::isinstance(value, state().ndarray); }

py::object stage_value(const char* member) { return state().stage_enum.attr(member).attr("value"); }

py::object random_state() { return state().sentinel_cls.attr("RANDOM_STATE"); }

// Whether the labels, taken as a pandas series, hold generic objects (text labels). Decided from the
// array's kind where that settles it, so the per-slice checks do not build a series each time.
bool labels_are_text(py::handle labels) {
  if (is_ndarray(labels)) {
    const char kind = py::reinterpret_borrow<py::array>(labels).dtype().kind();
    if (std::string_view("biufc").find(kind) != std::string_view::npos) return false;
    if (std::string_view("OSU").find(kind) != std::string_view::npos) return true;
  }
  py::object dtype = state().pd.attr("Series")(labels).attr("dtype");
  return dtype.equal(py::str("object"));
}

py::object lower_text(py::handle value) { return py::str(value).attr("lower")(); }

namespace {

// The one-letter NumPy kind behind one of pandas' nullable number or truth dtypes (Int64, Float64,
// boolean: what convert_dtypes() gives); 0 for any other dtype.
char nullable_number_kind(py::handle dtype) {
  std::optional<py::object> inner = attr_or_absent(dtype, interned("numpy_dtype"));
  if (!inner || !py::isinstance(*inner, state().np.attr("dtype"))) return 0;
  const char kind = py::reinterpret_borrow<py::dtype>(*inner).kind();
  return std::string_view("biuf").find(kind) == std::string_view::npos ? 0 : kind;
}

}  // namespace

py::object plain_labels(const py::object& labels) {
  auto& L = state();
  py::object dtype = labels.attr("dtype");
  if (py::isinstance(dtype, L.np.attr("dtype"))) return labels;
  py::object values;
  if (py::isinstance(dtype, L.pd.attr("StringDtype"))) {
    values = labels.attr("to_numpy")("dtype"_a = py::str("object"), "na_value"_a = L.np.attr("nan"));
  } else {
    const char kind = nullable_number_kind(dtype);
    if (kind == 0) return labels;
    if (!truthy(labels.attr("hasnans"))) {
      values = labels.attr("to_numpy")("dtype"_a = dtype.attr("numpy_dtype"));
    } else {
      values = labels.attr("to_numpy")(
          "dtype"_a = kind == 'b' ? py::object(py::str("object")) : L.np.attr("float64"),
          "na_value"_a = L.np.attr("nan"));
    }
  }
  return L.pd.attr("Series")(values, "index"_a = labels.attr("index"), "name"_a = labels.attr("name"),
                             "copy"_a = false);
}

namespace {

// The stored categories of a column whose NumPy kind the label encoder converts run-time values to before
// it looks them up (numbers and truth values); other categories (texts, objects) are looked up as they are.
bool converted_before_lookup(char kind) {
  return std::string_view("biufc").find(kind) != std::string_view::npos;
}

// Whether `value` is one of the stored categories `stored` (a set of their plain values) of the NumPy
// dtype `dtype`, converted as the label encoder converts it, losing nothing. A number or truth value must
// equal its converted value (2.5 is not the int category 2, nor 2 the bool category True); a text converts
// only to a number category and only where NumPy reads it as that number ("2" for an int category, as the
// encoder codes it), never to a truth value, since NumPy reads an object as its truth ("False" would be
// True).
bool codes_exactly(py::handle value, const py::object& dtype, char kind, const py::object& stored) {
  auto& L = state();
  const bool text = PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr());
  if (text && kind == 'b') return false;
  const py::tuple refused = py::make_tuple(py::handle(PyExc_ValueError), py::handle(PyExc_TypeError),
                                           py::handle(PyExc_OverflowError));
  std::optional<py::object> converted = absent_on(refused.ptr(), [&] {
    py::list one;
    one.append(value);
    py::list plain(
        L.np.attr("array")(one, "dtype"_a = py::str("object")).attr("astype")(dtype).attr("tolist")());
    return py::object(plain[0]);
  });
  if (!converted) return false;
  if (!text && !compare_true(*converted, value, Py_EQ)) return false;
  return contains(stored, *converted);
}

// The distinct values of `column` that are not one of the stored categories `known`: looked up as they are
// for categories of texts or objects, and for categories of numbers or truth values after the label
// encoder's conversion to their dtype, where that conversion loses nothing (codes_exactly).
py::list unseen_categories(const py::object& column, const py::object& known) {
  auto& L = state();
  py::array categories = L.np.attr("asarray")(known);
  const char kind = categories.dtype().kind();
  if (!converted_before_lookup(kind)) {
    py::object unseen_rows = column[column.attr("isin")(known).attr("__invert__")()];
    return py::list(L.pd.attr("unique")(unseen_rows).attr("tolist")());
  }
  py::object dtype = categories.attr("dtype");
  py::object stored = L.builtins.attr("set")(categories.attr("tolist")());
  py::list distinct(
      L.np.attr("asarray")(L.pd.attr("unique")(column), "dtype"_a = py::str("object")).attr("tolist")());
  py::list unseen;
  for (py::handle value : distinct) {
    if (!codes_exactly(value, dtype, kind, stored)) unseen.append(value);
  }
  return unseen;
}

// The label encoder names the unseen values but not the column, and a scoring table has several
// categorical columns. Raised in place of the encoder's error (kept as the context, where there is one),
// with the error type it had; returns when the column holds no unseen value (the error is about something
// else).
void refuse_unseen_categories(const py::error_already_set* caught, const py::object& column, py::handle name,
                              const py::object& known) {
  py::list unseen = unseen_categories(column, known);
  if (unseen.empty()) return;
  py::list categories(state().np.attr("asarray")(known).attr("tolist")());
  py::str text = py::str(
                     "Column {} holds {} unseen in training: {}. The sentinel knows only its training "
                     "categories ({}); map the new values to one of them, or leave those rows out, "
                     "before scoring.")
                     .format(py::repr(name), py::len(unseen) == 1 ? "a category" : "categories",
                             listed_reprs(unseen, 5), listed_reprs(categories, 10));
  if (caught != nullptr) raise_while_handling(PyExc_ValueError, text, *caught);
  raise(PyExc_ValueError, text);
}

}  // namespace

// Encodes the categorical columns of `frame` in place: each value becomes its position in the stored
// category array of its column (a label encoder fitted on that array). The column is replaced as a whole
// (`frame[name] = codes`): assigning through `loc` gives the same column, but pandas 1.5 warns on it
// that a later version will write into the old array instead.
void encode_categoricals(py::object& frame, py::handle categorical_columns, py::handle categorical_map) {
  auto& L = state();
  for (py::handle name : categorical_columns) {
    py::object encoder = L.label_encoder();
    py::object known = categorical_map[name];
    encoder.attr("fit")(known);
    py::object column = frame[name];
    py::object codes;
    try {
      codes = encoder.attr("transform")(column);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      refuse_unseen_categories(&e, column, name, known);
      throw;
    }
    // The encoder converts the values to the categories' dtype before its look-up and codes what the
    // conversion makes of them: 2.5 as the int category 2, "False" and 2 as the bool category True. Such a
    // value is no category of the column, as it is not for a sentinel whose categories are floats or
    // objects. A column already of the categories' dtype is not converted.
    py::object column_dtype = column.attr("dtype");
    py::object known_dtype = encoder.attr("classes_").attr("dtype");
    const bool same_dtype =
        py::isinstance(column_dtype, L.np.attr("dtype")) && column_dtype.equal(known_dtype);
    if (!same_dtype && converted_before_lookup(py::reinterpret_borrow<py::dtype>(known_dtype).kind())) {
      refuse_unseen_categories(nullptr, column, name, known);
    }
    frame[name] = codes;
  }
}

namespace {

// "holds <one>: <value> in the row labelled <label>" for one row, else "holds <many> in <count> rows,
// the first <value> in the row labelled <label>".
std::string rows_account(const char* one, const char* many, std::size_t count, const std::string& value,
                         py::handle first_label) {
  const std::string where = value + " in the row labelled " + std::string(py::str(py::repr(first_label)));
  if (count == 1) return std::string("holds ") + one + ": " + where;
  return std::string("holds ") + many + " in " + std::to_string(count) + " rows, the first " + where;
}

}  // namespace

namespace {

// The first value `find` finds in a float array (a column, or a rows x classes matrix), with its row in
// `row_labels`; nothing for arrays of other element types, which hold neither infinities nor NaNs.
template <typename Find, typename Shown>
std::string float_account(const py::object& values, const py::object& row_labels, const char* one,
                          const char* many, Find find, Shown shown) {
  auto& L = state();
  py::array array = values;
  if (array.dtype().kind() != 'f') return {};
  py::object as_double = L.np.attr("ascontiguousarray")(array, "dtype"_a = L.np.attr("float64"));
  const bind::Matrix<double> matrix = bind::read_matrix<double>(
      array.ndim() == 1 ? py::object(as_double.attr("reshape")(-1, 1)) : as_double, "values");
  const double* data = matrix.data();
  const std::size_t rows = matrix.rows();
  const std::size_t cols = matrix.cols();
  kernel::FoundRows found;
  {
    py::gil_scoped_release release;
    found = find(data, rows, cols);
  }
  if (found.rows == 0) return {};
  return rows_account(one, many, found.rows, shown(data[found.first]),
                      row_labels[py::int_(found.first / cols)]);
}

}  // namespace

std::string infinite_account(const py::object& values, const py::object& row_labels) {
  return float_account(values, row_labels, "an infinite value", "infinite values", kernel::find_infinite_rows,
                       [](double v) { return std::string(std::signbit(v) ? "-inf" : "inf"); });
}

std::string nan_account(const py::object& values, const py::object& row_labels) {
  return float_account(values, row_labels, "a value that is not a number", "values that are not numbers",
                       kernel::find_nan_rows, [](double) { return std::string("nan"); });
}

namespace {

const char* step_text(FeatureStep step) { return step == FeatureStep::kTraining ? "training" : "scoring"; }

}  // namespace

std::string non_number_account(const py::object& cells, const py::object& row_labels) {
  const py::tuple refused = py::make_tuple(py::handle(PyExc_ValueError), py::handle(PyExc_TypeError));
  // One list per row: a column's cell is a row of one value.
  py::array values = state().np.attr("asarray")(cells, "dtype"_a = py::str("object"));
  if (values.ndim() == 0 || values.size() == 0) return {};
  py::list rows(values.attr("reshape")(values.shape(0), -1).attr("tolist")());
  std::size_t count = 0;
  std::size_t first = 0;
  py::object first_cell;
  std::size_t i = 0;
  for (py::handle row : rows) {
    for (py::handle cell : row) {
      if (!absent_on(refused.ptr(), [&] { return owned(PyNumber_Float(cell.ptr())); })) {
        if (count++ == 0) {
          first = i;
          first_cell = py::reinterpret_borrow<py::object>(cell);
        }
        break;
      }
    }
    ++i;
  }
  if (count == 0) return {};
  return rows_account("a value that is not a number", "values that are not numbers", count,
                      short_repr(first_cell), row_labels[py::int_(first)]);
}

namespace {

// The numbers the classifier reads from one feature column that is not categorical, as a float64 NumPy
// array for the infinity check; None for a column of another type (integers, truth values), which cannot
// hold an infinity. A column of objects (or of pandas' text or category dtype, whose values are read as
// objects alike) is cast once, as the classifier casts it: numbers, and texts of numbers, pass; a cell
// that does not convert raises ValueError naming the column and its row, since the classifier's own error
// names neither (and in training would come only after the score function has run).
py::object feature_numbers(const py::object& column, py::handle name, const py::object& row_labels,
                           FeatureStep step) {
  auto& L = state();
  py::object dtype = column.attr("dtype");
  if (py::isinstance(dtype, L.np.attr("dtype"))) {
    const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
    if (kind == 'f') return column.attr("to_numpy")();
    if (kind != 'O') return py::none();
  } else if (truthy(L.pd.attr("api").attr("types").attr("is_float_dtype")(dtype))) {
    return column.attr("to_numpy")("dtype"_a = L.np.attr("float64"), "na_value"_a = L.np.attr("nan"));
  } else if (!py::isinstance(dtype, L.pd.attr("StringDtype")) &&
             !py::isinstance(dtype, L.pd.attr("CategoricalDtype"))) {
    return py::none();
  }
  py::object cells = column.attr("to_numpy")("dtype"_a = py::str("object"));
  try {
    return cells.attr("astype")(L.np.attr("float64"));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    const std::string account = non_number_account(cells, row_labels);
    if (account.empty()) throw;
    const bool training = step == FeatureStep::kTraining;
    raise_while_handling(
        PyExc_ValueError,
        py::str("Column {} {}. The sentinel's classifier reads a feature column that is not categorical as "
                "numbers: {}, before {}.")
            .format(py::repr(name), account,
                    training ? "list the column among the categorical columns, or replace those values"
                             : "replace those values, or leave those rows out",
                    step_text(step)),
        e);
  }
}

}  // namespace

void refuse_unreadable_features(const py::object& frame, py::handle feature_columns,
                                py::handle categorical_columns, const py::object& row_labels,
                                FeatureStep step) {
  for (py::handle name : feature_columns) {
    if (contains(categorical_columns, name)) continue;
    // One column per name: both callers refuse a feature the frame holds twice first.
    py::object values = feature_numbers(frame[name], name, row_labels, step);
    if (values.is_none()) continue;
    const std::string account = infinite_account(values, row_labels);
    if (account.empty()) continue;
    raise(PyExc_ValueError,
          py::str("Column {} {}. The sentinel's classifier takes finite numbers only: replace the infinite "
                  "values, or leave those rows out, before {}.")
              .format(py::repr(name), account, step_text(step)));
  }
}

Py_ssize_t checked_batch_size(py::handle batch_size) {
  // Its kind is the entry's declaration's to hold; only its range is the sentinel's own rule.
  const auto batch = static_cast<Py_ssize_t>(to_int64(batch_size));
  if (batch < 1) {
    raise(PyExc_ValueError, format("batch_size must be a positive number of rows, got {}", batch_size));
  }
  return batch;
}

namespace {

// The sentinel reads its column lists again and again (selecting, encoding, scoring, and after it is
// stored): an iterator would be spent by the first read and leave the later ones without columns.
void refuse_iterator(py::handle names, const char* arg_name) {
  if (names.is_none()) return;
  py::object it = owned(PyObject_GetIter(names.ptr()));
  if (it.ptr() != names.ptr()) return;
  raise(PyExc_TypeError, argument_label(arg_name) + " takes a list of column names, not an iterator (a " +
                             given_type_name(names) +
                             "), which the sentinel could read only once: pass a list, list(...) of it.");
}

// A dict's keys(), values() or items() reads like a list here, and trains, but the sentinel keeps its lists
// as given and pickle refuses a view: the archive would fail only after the whole training. Views of
// OrderedDict and other dict subclasses are views too.
void refuse_dict_view(py::handle names, const char* arg_name) {
  PyObject* v = names.ptr();
  const bool items = PyDictItems_Check(v);
  if (!items && !PyDictKeys_Check(v) && !PyDictValues_Check(v)) return;
  raise(PyExc_TypeError, argument_label(arg_name) + " takes a list of column names, not a dict view (a " +
                             given_type_name(names) + "), which the sentinel's archive cannot store: " +
                             (items ? "pass a list of the names, list(...) of the dict's keys."
                                    : "pass a list, list(...) of it."));
}

}  // namespace

void require_sentinel_column_lists(py::handle feature_columns, py::handle categorical_columns) {
  require_column_list(feature_columns, "feature_columns");
  // The columns are picked with frame[feature_columns], where pandas reads a tuple as one label of a
  // column index with levels, not as the columns it lists.
  if (PyTuple_Check(feature_columns.ptr())) {
    raise(PyExc_TypeError, argument_label("feature_columns") +
                               " takes a list of column names, not a tuple (" + short_repr(feature_columns) +
                               "): pass a list, " +
                               short_repr(owned(PySequence_List(feature_columns.ptr()))) + ".");
  }
  refuse_iterator(feature_columns, "feature_columns");
  refuse_dict_view(feature_columns, "feature_columns");
  require_column_list(categorical_columns, "categorical_columns");
  refuse_iterator(categorical_columns, "categorical_columns");
  refuse_dict_view(categorical_columns, "categorical_columns");
}

void refuse_label_dtype(py::handle label_column, py::handle dtype) {
  raise(PyExc_TypeError,
        format("The label column {} has dtype {}, which the sentinel cannot compare with the score "
               "function's predictions: convert it to text (.astype(str)) or to a NumPy number dtype "
               "before training.",
               py::repr(label_column), py::str(dtype)));
}

// The classifier reads a frame as one float array. From a frame of several number dtypes (integer codes
// beside float features) pandas 1.5 finds the common dtype through a NumPy function that NumPy 1.25+
// deprecates, warning on every fit and prediction; reading the float64 array here with the dtype named
// gives the classifier the same numbers and column names without that warning. Frames of one dtype, or
// with a column that is not a plain number, are handed over unchanged (with the classifier's own errors).
py::object classifier_input(const py::object& frame) {
  auto& L = state();
  py::object first;
  bool mixed = false;
  for (py::handle dtype : frame.attr("dtypes")) {
    if (!py::isinstance(dtype, L.np.attr("dtype"))) return frame;
    const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
    if (std::string_view("biuf").find(kind) == std::string_view::npos) return frame;
    if (!first) {
      first = py::reinterpret_borrow<py::object>(dtype);
    } else if (!first.equal(dtype)) {
      mixed = true;
    }
  }
  if (!mixed) return frame;
  py::object values = frame.attr("to_numpy")("dtype"_a = L.np.attr("float64"));
  return L.pd.attr("DataFrame")(values, "columns"_a = frame.attr("columns"), "index"_a = frame.attr("index"),
                                "copy"_a = false);
}

// ---- Module loading --------------------------------------------------------------------------------

void load_state() {
  auto& L = state();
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
  L.ndarray = L.np.attr("ndarray");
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
}

void load_warning_filter() {
  state().warnings.attr("filterwarnings")("ignore", "category"_a = py::handle(PyExc_DeprecationWarning));
}

ClassBuilder register_sentinel_class(py::module_& m) {
  ClassBuilder sentinel(m, "AccuracySentinel",
                        R"(Predicts, row by row, whether a customer's model classifies the row correctly.
Train with generate(score, training_frame); score at run time with _predict(input_df, probability_column_name).)");
  state().sentinel_cls = sentinel.cls();
  sentinel.attr("RANDOM_STATE", py::int_(111));
  return sentinel;
}

void load_numpy_seed() { state().np.attr("random").attr("seed")(random_state()); }

void register_stage_enum(py::module_& m) {
  state().stage_enum = make_enum(m, "DriftModelStage",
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
}

void register_drift_exception(py::module_& m) {
  state().drift_exception = make_exception(m, "DriftException", PyExc_Exception,
                                           "An unsupported scikit-learn version, training data no sentinel "
                                           "can be learnt from, or a predicted class "
                                           "that is not a training label.");
}

}  // namespace orvik::bind::sentinel
