#include <pybind11/numpy.h>

#include <string_view>
#include <vector>

#include "bind/sentinel/accuracy_sentinel.hpp"

namespace orvik::bind::sentinel {

using namespace py::literals;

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

bool is_ndarray(py::handle value) { return py::isinstance(value, state().np.attr("ndarray")); }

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

// Encodes the categorical columns of `frame` in place: each value becomes its position in the stored
// category array of its column (a label encoder fitted on that array). The column is replaced as a whole
// (`frame[name] = codes`): assigning through `loc` gives the same column, but pandas 1.5 warns on it
// that a later version will write into the old array instead.
void encode_categoricals(py::object& frame, py::handle categorical_columns, py::handle categorical_map) {
  for (py::handle name : categorical_columns) {
    py::object encoder = state().label_encoder();
    encoder.attr("fit")(categorical_map[name]);
    frame[name] = encoder.attr("transform")(frame[name]);
  }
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

}  // namespace orvik::bind::sentinel
