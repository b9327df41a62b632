// Checks on the output of a customer's score function, run over raw NumPy buffers without the GIL.
#pragma once

#include <cstddef>
#include <vector>

namespace orvik::sentinel {

// True when every value lies in [0, 1]; a NaN fails, as it fails both comparisons.
bool all_in_unit_interval(const double* values, std::size_t count);

// Positions of the first occurrence of each distinct fixed-width record, in order of appearance.
// Records are compared byte by byte, so for floating point this may keep both 0.0 and -0.0 (or several
// NaN encodings); callers that test membership value by value get the same answer either way.
std::vector<std::size_t> distinct_records(const unsigned char* data, std::size_t count, std::size_t itemsize);

}  // namespace orvik::sentinel
