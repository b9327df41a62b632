#include "bind/category_counts.hpp"

#include "bind/pyutil.hpp"

namespace orvik::bind {

std::int64_t CategoryCounts::find(py::handle value) const {
  py::object key = to_plain(value);
  const std::optional<py::object> found = dict_get(position, key);
  return found ? to_int64(*found) : -1;
}

CategoryCounts read_category_counts(py::handle column) {
  py::object counts = column.attr("value_counts").attr("sort_index")();
  py::list index = counts.attr("index").attr("tolist")();
  py::list rows = counts.attr("tolist")();
  CategoryCounts c;
  c.counts.reserve(py::len(index));
  for (std::size_t i = 0; i < py::len(index); ++i) {
    py::object value = to_plain(index[i]);
    c.position[value] = py::int_(i);
    c.values.append(value);
    c.counts.push_back(to_real(rows[i]));
  }
  return c;
}

}  // namespace orvik::bind
