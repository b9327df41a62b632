// Statistics of one training column as the service rules read them: its name, the row count of each
// category and the quartiles of its values.
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"

namespace py = pybind11;
using orvik::bind::ClassBuilder;

PYBIND11_MODULE(column, m) {
  m.doc() = "Column statistics read by the service rules.";

  ClassBuilder(m, "DataColumn", py::tuple(),
               "Statistics of one training column: `name`, `value_counts` (a series from category to row "
               "count) and `percentiles` (the 25th, 50th and 75th percentiles of a numeric column).")
      .def(
          "__init__",
          [](py::object self, py::object name, py::object value_counts, py::object percentiles) {
            orvik::bind::require_str(name, "name");
            self.attr("name") = name;
            self.attr("value_counts") = value_counts;
            self.attr("percentiles") = percentiles;
          },
          py::arg("name"), py::arg("value_counts") = py::none(), py::arg("percentiles") = py::none())
      .def_classmethod(
          "from_series",
          [](py::object cls, py::object series, py::object name) {
            if (name.is_none()) name = series.attr("name");
            py::object values = series.attr("dropna")();
            py::object counts = values.attr("value_counts")();
            py::object percentiles = py::none();
            py::module_ np = orvik::bind::import_cached("numpy");
            py::module_ api = orvik::bind::import_cached("pandas.api.types");
            bool numeric = api.attr("is_numeric_dtype")(values).cast<bool>() &&
                           !api.attr("is_bool_dtype")(values).cast<bool>();
            if (numeric && py::len(values) > 0) {
              percentiles = np.attr("percentile")(values, py::make_tuple(25, 50, 75));
            }
            return cls(name, counts, percentiles);
          },
          py::arg("series"), py::arg("name") = py::none(),
          "Builds the statistics of a pandas series; nulls are left out of the counts and percentiles.");
}
