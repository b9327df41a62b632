/*
 * Builds Spark column references from names wrapped in backticks, so each name addresses a single
 * column.
 */
#include "bind/spark_column.hpp"

#include "bind/pyutil.hpp"

namespace orvik::bind {

std::string quoted_name(py::handle name) {
  std::string text = py::str(name);
  std::string quoted = "`";
  for (char ch : text) {
    // A backtick inside the name is doubled, so a name a`b becomes `a``b`.
    if (ch == '`') quoted += '`';
    quoted += ch;
  }
  quoted += '`';
  return quoted;
}

py::object spark_col(py::handle name) {
  return cached_attr("pyspark.sql.functions", "col")(quoted_name(name));
}

}  // namespace orvik::bind
