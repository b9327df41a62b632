// The category counts of a column's statistics, as both pair rules read them.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace orvik::bind {

namespace py = pybind11;

// Category -> row count from a column object's `value_counts` series, by ascending category (pandas'
// sort_index, or ascending_positions where the categories' kinds do not compare). Each category is kept
// as the plain Python value it is stored as in a rule (a NumPy scalar becomes the plain number), and
// looked up by that plain value: a NumPy scalar and the plain number it equals find the same entry,
// whichever of the two the data hands over.
struct CategoryCounts {
  py::list values;             // the categories as plain values, ascending
  std::vector<double> counts;  // their row counts, in the same order

  // Position of the category equal to `value` (after the same conversion to a plain value), or -1.
  std::int64_t find(py::handle value) const;

  py::dict position;  // plain category -> position, by Python's hashing and equality
};

CategoryCounts read_category_counts(py::handle column);

}  // namespace orvik::bind
