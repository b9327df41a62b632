#include <pybind11/numpy.h>

#include <string_view>
#include <vector>

#include "bind/sentinel/accuracy_sentinel.hpp"

namespace orvik::bind::sentinel {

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

bool is_ndarray(py::handle value) { return py::isinstance(value, sentinel_state().np.attr("ndarray")); }

py::object stage_value(const char* member) { return sentinel_state().stage_enum.attr(member).attr("value"); }

py::object random_state() { return sentinel_state().sentinel_cls.attr("RANDOM_STATE"); }

// Whether the labels, taken as a pandas series, hold generic objects (text labels). Decided from the
// array's kind where that settles it, so the per-slice checks do not build a series each time.
bool labels_are_text(py::handle labels) {
  if (is_ndarray(labels)) {
    const char kind = py::reinterpret_borrow<py::array>(labels).dtype().kind();
    if (std::string_view("biufc").find(kind) != std::string_view::npos) return false;
    if (std::string_view("OSU").find(kind) != std::string_view::npos) return true;
  }
  py::object dtype = sentinel_state().pd.attr("Series")(labels).attr("dtype");
  return dtype.equal(py::str("object"));
}

py::object lower_text(py::handle value) { return py::str(value).attr("lower")(); }

// Encodes the categorical columns of `frame` in place: each value becomes its position in the stored
// category array of its column (a label encoder fitted on that array).
void encode_categoricals(py::object& frame, py::handle categorical_columns, py::handle categorical_map) {
  for (py::handle name : categorical_columns) {
    py::object encoder = sentinel_state().label_encoder();
    encoder.attr("fit")(categorical_map[name]);
    frame.attr("loc")[py::make_tuple(py::slice(), name)] = encoder.attr("transform")(frame[name]);
  }
}

}  // namespace orvik::bind::sentinel
