// The toolkit's argument checks for the service's callers written in Python (the deployment's rule
// manager), so an argument refused there reads exactly as one refused by a native entry.
#include <string>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/service/category_cells.hpp"
#include "bind/service/modules.hpp"

namespace orvik::bind::service {

void register_entry_checks(py::module_& m) {
  constexpr const char* kParams =
      "value: the argument given.\n"
      "arg_name: the argument's name, as the caller's signature spells it.";
  struct Check {
    const char* name;
    void (*check)(py::handle, const char*);
    const char* doc;
  };
  for (const Check& c : {
           Check{"require_pandas_frame", &require_pandas_frame,
                 "Raises TypeError unless `value` is a pandas DataFrame, naming the argument, the kind given "
                 "and the fix.\n"},
           Check{"require_column_list", &require_column_list,
                 "Raises TypeError unless `value` can be a list of column names: a single text would be read "
                 "letter by letter, and a value that cannot be iterated names no column.\n"},
           Check{
               "require_real_number", &require_real_number,
               "Raises TypeError unless `value` is a real number; a number given as its text gets the number "
               "to pass.\n"},
       }) {
    def_function(
        m, c.name, {"value", "arg_name"},
        [check = c.check](py::object value, py::str arg_name) {
          check(value, std::string(arg_name).c_str());
        },
        (std::string(c.doc) + kParams).c_str());
  }
  def_function(
      m, "require_columns", {"frame", "names", "table", "purpose"},
      [](py::object frame, py::object names, py::str table, py::str purpose) {
        require_columns(frame, names, {std::string(table), std::string(purpose)});
      },
      "Raises, for the first of `names` that `frame` lacks or holds more than once, KeyError or ValueError "
      "naming the column, what it is for and (when missing) the columns the frame holds; TypeError for a "
      "name "
      "that is no single label.\n"
      "frame: the caller's pandas frame.\n"
      "names: the column names read from it.\n"
      "table: what the frame is, as the text names it (\"training frame\").\n"
      "purpose: what the columns are for (\"a feature column\").");
  def_function(
      m, "require_category_cells", {"values", "name", "table"},
      [](py::object values, py::object name, py::str table) { require_category_cells(values, name, table); },
      "Raises TypeError when a column that rows are grouped by holds a cell that cannot be a category (one "
      "that cannot be hashed: a list, a dict, a set), naming the table, the column, the first such cell and "
      "the fix.\n"
      "values: the column, a pandas series.\n"
      "name: the column's name.\n"
      "table: what the frame is, as the text names it (\"training frame\").");
}

}  // namespace orvik::bind::service
