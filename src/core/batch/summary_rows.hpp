// Rows derived from Spark's summary statistics of numeric columns: the width of each column's range,
// its interquartile range and, from them, a bucket width and bucket count.
//
// The bucket width is a third of the Freedman-Diaconis width, 2 x iqr / count^(1/3) / 3, with the power
// taken as a real power to 0.3333333333333333 rather than an exact cube root. Every step is plain IEEE
// double arithmetic: a zero divisor gives an infinity or NaN, never an error.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace orvik::batch {

// Order of the derived rows.
inline constexpr std::array<const char*, 5> kDerivedRows = {"width", "iqr", "bin_width", "bins", "expected"};

struct SummaryInputs {
  std::span<const double> count, min, max, q25, q75;  // one value per column each
};

// Writes the five derived rows, row-major (5 x columns) into `out`; "expected" is count / (10 x bins)
// rounded half to even and kept a real number.
void derived_summary_rows(const SummaryInputs& in, std::span<double> out);

}  // namespace orvik::batch
