// Row-wise kernels over a C-ordered probability matrix (rows x cols, float64).
#pragma once

#include <cstddef>

namespace orvik::sentinel {

// out[r] = largest minus second-largest value of row r, as sorting the row ascending and subtracting
// the second-to-last entry from the last gives it: a row holding a NaN yields NaN (sorting puts NaN
// last), equal top values yield 0. Requires cols >= 2.
void top_two_difference(const double* probs, std::size_t rows, std::size_t cols, double* out);

// The column of the row's maximum when exactly one column holds it; -1 on a tie, and for a row with a
// NaN, which has no usable maximum.
long sole_max_column(const double* row, std::size_t cols);

}  // namespace orvik::sentinel
