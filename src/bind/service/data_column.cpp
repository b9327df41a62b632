// Statistics of one training column as the service rules read them: its name, the row count of each
// category and the quartiles of its values.
#include <string>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/service/modules.hpp"

namespace orvik::bind::service {

namespace {

struct State {
  py::object is_numeric_dtype, is_bool_dtype;  // pandas.api.types'
  py::object percentile;                       // numpy.percentile
};
State& state() { return module_state<State>(); }

}  // namespace

void register_data_column(py::module_& m) {
  State& s = state();
  py::module_ types = py::module_::import("pandas.api.types");
  s.is_numeric_dtype = types.attr("is_numeric_dtype");
  s.is_bool_dtype = types.attr("is_bool_dtype");
  s.percentile = py::module_::import("numpy").attr("percentile");
  ClassBuilder(m, "DataColumn",
               "Statistics of one training column, as the service rules read them.\n"
               "name: the column's name in the training table and in payloads.\n"
               "value_counts: a pandas series from category to its row count in training.\n"
               "percentiles: the 25th, 50th and 75th percentiles of a numeric column, or None.")
      .def(
          "__init__",
          {Param("name", Arg::exact_str()),
           Param("value_counts", py::none(), Arg::any("category counts, read by the rules that use them")),
           Param("percentiles", py::none(), Arg::any("handed to remove_outliers as they are"))},
          [](py::object self, py::object name, py::object value_counts, py::object percentiles) {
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
          "from_series",
          {Param("series", Arg::pandas_column()),
           Param("name", py::none(), Arg::any("a column name, or None for the column's own"))},
          [](py::object cls, py::object series, py::object name) {
            if (name.is_none()) name = series.attr("name");
            // A name the caller's frame gave is refused with the fix; no name at all is the constructor's.
            if (!name.is_none()) require_text_column_name(name);
            // A text of a str subclass (NumPy's, from a frame built from an array of names) is kept as
            // the plain str it equals, which the constructor, JSON and every comparison take alike.
            if (!name.is_none() && !PyUnicode_CheckExact(name.ptr()))
              name = owned(PyUnicode_FromObject(name.ptr()));
            py::object values = series.attr("dropna")();
            py::object counts = values.attr("value_counts")();
            py::object percentiles = py::none();
            const State& st = state();
            bool numeric = st.is_numeric_dtype(values).cast<bool>() && !st.is_bool_dtype(values).cast<bool>();
            if (numeric && py::len(values) > 0) {
              percentiles = st.percentile(values, py::make_tuple(25, 50, 75));
            }
            return cls(name, counts, percentiles);
          },
          "The statistics of one training column.\n"
          "series: the column's values, a pandas series (another kind, a frame among them, raises "
          "TypeError; the frame that frame['x'] gives when the frame holds \"x\" twice raises ValueError "
          "naming the repeated name); "
          "nulls are left out of counts and percentiles.\n"
          "name: the column's name; None takes the series' own name. A text of a str subclass (numpy.str_) "
          "is kept as a plain str. A name that is not a str (a number from a frame's integer column labels) "
          "raises TypeError naming it and the fix, frame.columns = frame.columns.astype(str).\n"
          "Percentiles are computed for a numeric, non-boolean series with values; otherwise None.");
}

}  // namespace orvik::bind::service
