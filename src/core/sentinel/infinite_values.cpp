/*
 * Counts the matrix rows that hold a value the predicate matches, and records the flat position of
 * the first one; the infinity and NaN searches share this scan.
 */
#include "core/sentinel/infinite_values.hpp"

#include <cmath>

namespace orvik::sentinel {

namespace {

template <typename Found>
FoundRows find_rows(const double* values, std::size_t rows, std::size_t cols, Found found_in) {
  FoundRows found;
  for (std::size_t r = 0; r < rows; ++r) {
    const double* row = values + r * cols;
    bool hit = false;
    // The scan avoids short-circuiting, so it reads the whole row branch-free.
    for (std::size_t c = 0; c < cols; ++c) hit |= found_in(row[c]);
    if (!hit) continue;
    // The column is located only for the first matching row. The loop stops because `hit`
    // guarantees that row has a match.
    if (found.rows == 0) {
      std::size_t c = 0;
      while (!found_in(row[c])) ++c;
      // With 4 columns, a first match at row 2, column 1 gives position 9.
      found.first = r * cols + c;
    }
    ++found.rows;
  }
  return found;
}

}  // namespace

FoundRows find_infinite_rows(const double* values, std::size_t rows, std::size_t cols) {
  return find_rows(values, rows, cols, [](double v) { return std::isinf(v); });
}

FoundRows find_nan_rows(const double* values, std::size_t rows, std::size_t cols) {
  return find_rows(values, rows, cols, [](double v) { return std::isnan(v); });
}

}  // namespace orvik::sentinel
