// Column references handed to Spark. Names are quoted, so names holding dots or other special
// characters address the column itself rather than a nested field.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace orvik::bind {

namespace py = pybind11;

// The name in backticks, inner backticks doubled.
std::string quoted_name(py::handle name);

// pyspark.sql.functions.col of the quoted name; Spark is imported on first use only.
py::object spark_col(py::handle name);

}  // namespace orvik::bind
