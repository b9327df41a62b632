/*
 * Row-wise reductions over a probability matrix: the gap between a row's two largest values, and
 * the column of its sole maximum. A NaN anywhere in the row makes either result unusable.
 */
#include "core/sentinel/probability_features.hpp"

#include <cmath>
#include <limits>

namespace orvik::sentinel {

void top_two_difference(const double* probs, std::size_t rows, std::size_t cols, double* out) {
  constexpr double kLowest = -std::numeric_limits<double>::infinity();
  for (std::size_t r = 0; r < rows; ++r) {
    const double* row = probs + r * cols;
    double top = kLowest;
    double second = kLowest;
    bool has_nan = false;
    for (std::size_t c = 0; c < cols; ++c) {
      const double v = row[c];
      if (std::isnan(v)) {
        has_nan = true;
      } else if (v > top) {
        second = top;
        top = v;
      } else if (v > second) {
        second = v;
      }
    }
    // A row of only -inf leaves both at -inf, whose difference is NaN, as with the sorted row.
    out[r] = has_nan ? std::numeric_limits<double>::quiet_NaN() : top - second;
  }
}

long sole_max_column(const double* row, std::size_t cols) {
  // An empty row has no maximum.
  if (cols == 0) return -1;
  double top = row[0];
  long where = 0;
  std::size_t ties = 1;
  if (std::isnan(top)) return -1;
  for (std::size_t c = 1; c < cols; ++c) {
    const double v = row[c];
    if (std::isnan(v)) return -1;
    // A strictly larger value resets the tie count. [0.3, 0.3, 0.4] gives column 2, while [0.2,
    // 0.7, 0.7] ends with two ties and gives -1.
    if (v > top) {
      top = v;
      where = static_cast<long>(c);
      ties = 1;
    } else if (v == top) {
      ++ties;
    }
  }
  return ties == 1 ? where : -1;
}

}  // namespace orvik::sentinel
