// Finding infinities in the numbers the sentinel's classifier reads, over raw buffers without the GIL.
#pragma once

#include <cstddef>

namespace orvik::sentinel {

struct InfiniteRows {
  std::size_t rows = 0;   // rows holding at least one infinite value
  std::size_t first = 0;  // flat position of the first infinite value; meaningful only when rows > 0
};

// The rows of a C-ordered rows x cols matrix (a column: cols = 1) that hold +inf or -inf. NaN is not
// infinite: missing values are the callers' own concern.
InfiniteRows find_infinite_rows(const double* values, std::size_t rows, std::size_t cols);

}  // namespace orvik::sentinel
