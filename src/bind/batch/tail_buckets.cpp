/*
 * Compares a column's two tail statistics with its second and second-to-last bucket edges to tell
 * whether each outer bucket holds a discarded tail.
 */
#include "bind/batch/tail_buckets.hpp"

#include "bind/boundary.hpp"

namespace orvik::bind::batch {

std::pair<bool, bool> tail_buckets(py::handle column, py::handle splits) {
  py::object tails = attr_or_absent(column, interned("tail_thresholds")).value_or(py::none());
  const std::size_t edges = py::len(splits);
  // Without exactly two statistics, or with fewer than three edges, both outer buckets are taken
  // as tails.
  if (tails.is_none() || py::len(tails) != 2 || edges < 3) return {true, true};
  py::list statistics = tails.attr("values")();
  // For example, edges [0,5,9,12] with statistics (5,9) give 5<=5 and 9>=9, so the result is
  // (true, true).
  return {compare_true(splits[py::int_(1)], statistics[0], Py_LE),
          compare_true(splits[py::int_(edges - 2)], statistics[1], Py_GE)};
}

}  // namespace orvik::bind::batch
