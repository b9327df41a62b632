#include "core/sentinel/infinite_values.hpp"

#include <cmath>

namespace orvik::sentinel {

InfiniteRows find_infinite_rows(const double* values, std::size_t rows, std::size_t cols) {
  InfiniteRows found;
  for (std::size_t r = 0; r < rows; ++r) {
    const double* row = values + r * cols;
    bool infinite = false;
    for (std::size_t c = 0; c < cols; ++c) infinite |= std::isinf(row[c]);
    if (!infinite) continue;
    if (found.rows == 0) {
      std::size_t c = 0;
      while (!std::isinf(row[c])) ++c;
      found.first = r * cols + c;
    }
    ++found.rows;
  }
  return found;
}

}  // namespace orvik::sentinel
