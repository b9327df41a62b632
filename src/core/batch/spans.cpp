#include "core/batch/spans.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, the first double above every int64

double as_double(std::int64_t v) { return static_cast<double>(v); }

}  // namespace

bool whole_number_run(double lo, double hi, std::int64_t& first, std::int64_t& last) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (!(lo <= hi) || lo >= kTwo63 || hi < -kTwo63) return false;
  // Near and beyond 2^53 neighbouring integers share a double, so the rounded bounds are walked to
  // the exact ends of the run.
  if (lo <= -kTwo63) {
    first = kMin;
  } else {
    first = static_cast<std::int64_t>(std::ceil(lo));
    while (first > kMin && as_double(first - 1) >= lo) --first;
    while (as_double(first) < lo) {
      if (first == kMax) return false;
      ++first;
    }
  }
  if (hi >= kTwo63) {
    last = kMax;
  } else {
    last = static_cast<std::int64_t>(std::floor(hi));
    while (last < kMax && as_double(last + 1) <= hi) ++last;
    while (as_double(last) > hi) {
      if (last == kMin) return false;
      --last;
    }
  }
  return first <= last;
}

void mark_between(const double* __restrict x, std::size_t n, double lo, double hi,
                  std::uint8_t* __restrict out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // The compiler leaves this loop scalar: comparisons of doubles narrowed to bytes do not vectorise
  // for the baseline target, so the two lanes' results go through a movemask.
  static constexpr std::uint16_t kPairs[4] = {0x0000, 0x0001, 0x0100, 0x0101};
  const __m128d vlo = _mm_set1_pd(lo), vhi = _mm_set1_pd(hi);
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(x + i);
    const int m = _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(v, vlo), _mm_cmple_pd(v, vhi)));
    std::memcpy(out + i, &kPairs[m], 2);
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>((x[i] >= lo) & (x[i] <= hi));
}

void GroupedIntervals::add_group(std::vector<Interval> spans) {
  std::vector<Interval> u = interval_union(std::move(spans));
  intervals_.insert(intervals_.end(), u.begin(), u.end());
  offsets_.push_back(intervals_.size());
}

void or_then_negate(const std::uint8_t* __restrict previous, std::uint8_t* __restrict marks, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) marks[i] = static_cast<std::uint8_t>(!(previous[i] | marks[i]));
}

}  // namespace orvik::batch
