/*
 * Joins one category's bucket spans into bands in two passes over the sorted spans. The first pass
 * finds the overall lowest and highest bound and the row total. The second merges each span into
 * the last band unless the gap between them exceeds the buffer threshold. Bands holding no more
 * than 0.5 % of all rows are then dropped.
 */
#include "core/batch/band_merge.hpp"

#include <algorithm>
#include <cmath>

namespace orvik::batch {

namespace {
constexpr double kKeepShare = 0.005;
}

std::vector<Band> merge_bands(std::vector<Band> spans, bool is_integer, double buffer) {
  std::vector<Band> out;
  if (spans.empty()) return out;
  std::stable_sort(spans.begin(), spans.end(), [](const Band& a, const Band& b) { return a.lo < b.lo; });
  double low = spans.front().lo, high = spans.front().hi;
  std::int64_t total = 0;
  for (const Band& s : spans) {
    low = std::min(low, s.lo);
    high = std::max(high, s.hi);
    total += s.count;
  }
  // The threshold is a share of the whole range: bounds 0 to 100 with buffer 0.015 give 1.5,
  // raised to 2 for an integer column.
  double threshold = buffer * (high - low);
  if (is_integer) threshold = std::ceil(threshold);

  for (const Band& s : spans) {
    if (!out.empty()) {
      Band& last = out.back();
      const bool apart = last.lo > s.hi + threshold || last.hi + threshold < s.lo;
      if (!apart) {
        if (s.lo < last.lo) {
          last.lo = s.lo;
          last.lo_from = s.lo_from;
        }
        if (s.hi > last.hi) {
          last.hi = s.hi;
          last.hi_from = s.hi_from;
        }
        last.count += s.count;
        continue;
      }
    }
    out.push_back(s);
  }
  const double floor = kKeepShare * static_cast<double>(total);
  // Written as !(count > floor), so a band holding exactly the share is dropped as well.
  std::erase_if(out, [floor](const Band& b) { return !(static_cast<double>(b.count) > floor); });
  return out;
}

}  // namespace orvik::batch
