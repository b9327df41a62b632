// The cells of a training column that the service rules group rows by.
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

}  // namespace orvik::bind::service
