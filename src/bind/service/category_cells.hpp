// The cells of a training column as the service rules read them: the categories they group rows by, and
// the numbers whose distribution the spread rules learn.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace orvik::bind::service {

namespace py = pybind11;

// Raises TypeError when `values` (a pandas column read from `table`, under the name `name`) holds a cell
// that cannot be a category: one that cannot be hashed (a list, a dict, a set), so no row can be grouped
// or looked up by it. The error names the table, the column, the first such cell and the fix. Only a
// column of objects is read cell by cell; every other column's values can be hashed.
void require_category_cells(py::handle values, py::handle name, const std::string& table);

// Raises `error` when `values` (the non-null cells of a pandas column read from `table`, under the name
// `name`, that a spread rule learns from) holds a text that is no number's text ('Male'), which the rule's
// numeric steps would refuse naming neither the column nor the row. `error` is the type those steps
// raise for it, so a caller catches what it caught before. The error names the table, the column, the
// first such text and its row label; a number's text ("2.5") is left to the steps, which may read it as
// that number. Only a column that is not of numbers is read cell by cell.
void require_number_cells(py::handle values, py::handle name, const std::string& table, py::handle error);

}  // namespace orvik::bind::service
