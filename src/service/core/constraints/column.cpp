// Statistics of one training column as the service rules read them: its name, the row count of each
// category and the quartiles of its values.
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;
using bind::Param;

PYBIND11_MODULE(column, m) {
  m.doc() = "Column statistics read by the service rules.";

  bind::ClassBuilder(
      m, "DataColumn",
      "Statistics of one training column: `name`, `value_counts` (a series from category to row "
      "count) and `percentiles` (the 25th, 50th and 75th percentiles of a numeric column).")
      .def("__init__", {"name", Param("value_counts", py::none()), Param("percentiles", py::none())},
           [](py::object self, py::object name, py::object value_counts, py::object percentiles) {
             bind::require_str(name, "name");
             self.attr("name") = name;
             self.attr("value_counts") = value_counts;
             self.attr("percentiles") = percentiles;
           })
      .def_classmethod(
          "from_series", {"series", Param("name", py::none())},
          [](py::object cls, py::object series, py::object name) {
            if (name.is_none()) name = series.attr("name");
            py::object values = series.attr("dropna")();
            py::object counts = values.attr("value_counts")();
            py::object percentiles = py::none();
            py::module_ np = bind::import_cached("numpy");
            py::module_ api = bind::import_cached("pandas.api.types");
            bool numeric = api.attr("is_numeric_dtype")(values).cast<bool>() &&
                           !api.attr("is_bool_dtype")(values).cast<bool>();
            if (numeric && py::len(values) > 0) {
              percentiles = np.attr("percentile")(values, py::make_tuple(25, 50, 75));
            }
            return cls(name, counts, percentiles);
          },
          "The statistics of a pandas series (named `name`, else the series' own name); nulls are left out "
          "of the counts and percentiles.");
}
