// Statistics of one training column as the service rules read them: its name, the row count of each
// category and the quartiles of its values.
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"
#include "bind/service/modules.hpp"

namespace orvik::bind::service {

void register_data_column(py::module_& m) {
  ClassBuilder(m, "DataColumn",
               "Statistics of one training column, as the service rules read them.\n"
               "name: the column's name in the training table and in payloads.\n"
               "value_counts: a pandas series from category to its row count in training.\n"
               "percentiles: the 25th, 50th and 75th percentiles of a numeric column, or None.")
      .def(
          "__init__", {"name", Param("value_counts", py::none()), Param("percentiles", py::none())},
          [](py::object self, py::object name, py::object value_counts, py::object percentiles) {
            require_str(name, "name");
            self.attr("name") = name;
            self.attr("value_counts") = value_counts;
            self.attr("percentiles") = percentiles;
          },
          "Holds the given statistics unchanged.\n"
          "name: the column's name (exactly a str).\n"
          "value_counts: a pandas series from category to row count (the pair and grouped-spread rules "
          "read it).\n"
          "percentiles: the column's 25th, 50th and 75th percentiles (the value-spread rule hands them to "
          "remove_outliers).")
      .def_classmethod(
          "from_series", {"series", Param("name", py::none())},
          [](py::object cls, py::object series, py::object name) {
            if (name.is_none()) name = series.attr("name");
            py::object values = series.attr("dropna")();
            py::object counts = values.attr("value_counts")();
            py::object percentiles = py::none();
            py::module_ np = import_cached("numpy");
            py::module_ api = import_cached("pandas.api.types");
            bool numeric = api.attr("is_numeric_dtype")(values).cast<bool>() &&
                           !api.attr("is_bool_dtype")(values).cast<bool>();
            if (numeric && py::len(values) > 0) {
              percentiles = np.attr("percentile")(values, py::make_tuple(25, 50, 75));
            }
            return cls(name, counts, percentiles);
          },
          "The statistics of one training column.\n"
          "series: the column's values, a pandas series; nulls are left out of counts and percentiles.\n"
          "name: the column's name; None takes the series' own name.\n"
          "Percentiles are computed for a numeric, non-boolean series with values; otherwise None.");
}

}  // namespace orvik::bind::service
