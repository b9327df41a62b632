// Finding infinities and NaNs in the numbers the sentinel's classifier reads, over raw buffers without the
// GIL.
#pragma once

#include <cstddef>

namespace orvik::sentinel {

struct FoundRows {
  std::size_t rows = 0;   // rows holding at least one value found
  std::size_t first = 0;  // flat position of the first value found; meaningful only when rows > 0
};

// The rows of a C-ordered rows x cols matrix (a column: cols = 1) that hold +inf or -inf. NaN is not
// infinite: missing values are the callers' own concern.
FoundRows find_infinite_rows(const double* values, std::size_t rows, std::size_t cols);

// The rows of such a matrix that hold a NaN.
FoundRows find_nan_rows(const double* values, std::size_t rows, std::size_t cols);

}  // namespace orvik::sentinel
