/*
 * Reads the `value_counts` series of a column's statistics into CategoryCounts: categories in
 * ascending order with their row counts, and a dict from each plain category to its position. When
 * `sort_index` raises TypeError, the unsorted series is read and ordered by `ascending_positions`
 * instead.
 */
#include "bind/category_counts.hpp"

#include <numeric>
#include <optional>
#include <vector>

#include "bind/pyutil.hpp"

namespace orvik::bind {

std::int64_t CategoryCounts::find(py::handle value) const {
  py::object key = to_plain(value);
  const std::optional<py::object> found = dict_get(position, key);
  return found ? to_int64(*found) : -1;
}

CategoryCounts read_category_counts(py::handle column) {
  py::object value_counts = column.attr("value_counts");
  std::optional<py::object> counts =
      absent_on(PyExc_TypeError, [&] { return value_counts.attr("sort_index")(); });
  py::list index = (counts ? *counts : value_counts).attr("index").attr("tolist")();
  py::list rows = (counts ? *counts : value_counts).attr("tolist")();
  // Categories of kinds that do not compare (texts beside numbers) take the one order of mixed kinds.
  std::vector<std::size_t> order;
  if (counts) {
    order.resize(py::len(index));
    // `sort_index` already ordered the rows, so the order is the identity: 0, 1, 2, and so on.
    std::iota(order.begin(), order.end(), std::size_t{0});
  } else {
    order = ascending_positions(index);
  }
  CategoryCounts c;
  c.counts.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    py::object value = to_plain(index[order[i]]);
    // Two categories equal after `to_plain` share one dict entry, which ends up holding the later
    // position.
    c.position[value] = py::int_(i);
    c.values.append(value);
    c.counts.push_back(to_real(rows[order[i]]));
  }
  return c;
}

}  // namespace orvik::bind
