/*
 * Derives the five summary rows column by column, writing row r of column j at out[r * n + j],
 * where n is the count of columns.
 */
#include "core/batch/summary_rows.hpp"

#include <cfenv>
#include <cmath>

namespace orvik::batch {

void derived_summary_rows(const SummaryInputs& in, std::span<double> out) {
  const std::size_t n = in.count.size();
  double* width = out.data();
  double* iqr = width + n;
  double* bin_width = iqr + n;
  double* bins = bin_width + n;
  double* expected = bins + n;
  const double third = 1.0 / 3.0;
  for (std::size_t j = 0; j < n; ++j) {
    width[j] = in.max[j] - in.min[j];
    iqr[j] = in.q75[j] - in.q25[j];
    // With count 27 and iqr 9, 27 to the third is about 3, so the width is about 2 x 9 / 3 / 3 =
    // 2.
    bin_width[j] = 2.0 * iqr[j] / std::pow(in.count[j], third) / 3.0;
    bins[j] = width[j] / bin_width[j];
    // nearbyint in the default rounding mode rounds halves to the even neighbour.
    expected[j] = std::nearbyint(in.count[j] / (10.0 * bins[j]));
  }
}

}  // namespace orvik::batch
