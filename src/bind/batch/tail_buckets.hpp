// Which outer buckets of a continuous column hold a discarded tail.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace orvik::bind::batch {

namespace py = pybind11;

// For a column whose tails were discarded: whether its first and its last bucket hold a tail. The
// splits of such a column run between its two tail statistics, and the column's own minimum (maximum)
// is put in front (at the end) only where it lies beyond them; where it does not, the outer bucket is a
// bucket of ordinary values. A column that carries no tail statistics has both tails taken as cut off.
std::pair<bool, bool> tail_buckets(py::handle column, py::handle splits);

}  // namespace orvik::bind::batch
