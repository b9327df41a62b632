#include "core/batch/spans.hpp"

#include <algorithm>
#include <cmath>

namespace orvik::batch {

std::vector<Interval> interval_union(std::vector<Interval> spans) {
  std::erase_if(spans, [](const Interval& s) { return !(s.lo <= s.hi); });
  std::sort(spans.begin(), spans.end(), [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
  std::vector<Interval> out;
  for (const Interval& s : spans) {
    if (!out.empty() && s.lo <= out.back().hi) {
      out.back().hi = std::max(out.back().hi, s.hi);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

bool in_union(std::span<const Interval> intervals, double x) {
  // Few intervals are the rule; a linear scan beats the search there.
  if (intervals.size() <= 4) {
    for (const Interval& iv : intervals) {
      if (x < iv.lo) return false;
      if (x <= iv.hi) return true;
    }
    return false;
  }
  auto it = std::upper_bound(intervals.begin(), intervals.end(), x,
                             [](double v, const Interval& iv) { return v < iv.lo; });
  return it != intervals.begin() && x <= std::prev(it)->hi;
}

void mark_inside(std::span<const double> x, std::span<const Interval> intervals, std::uint8_t* out) {
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = in_union(intervals, x[i]) ? 1 : 0;
}

void GroupedIntervals::add_group(std::vector<Interval> spans) {
  std::vector<Interval> u = interval_union(std::move(spans));
  intervals_.insert(intervals_.end(), u.begin(), u.end());
  offsets_.push_back(intervals_.size());
}

void mark_outside_group(std::span<const std::int32_t> codes, std::span<const double> x,
                        const GroupedIntervals& groups, std::uint8_t* out) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::int32_t g = codes[i];
    if (g < 0) {
      out[i] = 0;
      continue;
    }
    std::span<const Interval> u = groups.group(static_cast<std::size_t>(g));
    out[i] = (u.empty() || !in_union(u, x[i])) ? 1 : 0;
  }
}

}  // namespace orvik::batch
