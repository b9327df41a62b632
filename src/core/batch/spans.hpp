// Inclusive range tests of payload values against the buffered spans of the batch range rules.
//
// A rule's spans are tested as one union of closed intervals: a few of them all at once, with no
// branch on where a value falls, more of them by one search per value. Values are compared as
// doubles, which is how NumPy compares integer and double columns with a real limit; NaN never lies
// in a span, as in pandas' Series.between.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvik::batch {

struct Interval {
  double lo;
  double hi;
};

// Sorted, disjoint closed intervals holding exactly the values that lie in at least one of `spans`.
// A span with a NaN limit or with lo > hi holds no value and is left out.
std::vector<Interval> interval_union(std::vector<Interval> spans);

// Whether `x` lies in one of the intervals of a union built by interval_union.
inline bool in_union(std::span<const Interval> intervals, double x) {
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

// The integers v whose double lies in [lo, hi] form one run: [first, last]. False when there is none.
// Testing integers against the run gives the same answers as converting each of them to a double.
bool whole_number_run(double lo, double hi, std::int64_t& first, std::int64_t& last);

struct Run {
  std::int64_t first;
  std::int64_t last;
};

// The whole-number runs (whole_number_run) of a union's intervals, in order; intervals holding no
// integer are left out. Disjoint intervals give disjoint runs.
std::vector<Run> whole_number_runs(std::span<const Interval> intervals);

// Up to this many intervals are tested all at once, every value against every interval, so the test
// costs no branch whichever interval a value falls in.
inline constexpr std::size_t kFewIntervals = 4;

// out[i] = 1 when x[i] lies in one of 2 to kFewIntervals intervals (or runs), else 0.
void mark_inside_few(const double* x, std::size_t n, std::span<const Interval> intervals, std::uint8_t* out);
void mark_inside_few(const std::int64_t* x, std::size_t n, std::span<const Run> runs, std::uint8_t* out);

// out[i] = !(earlier[i] | x[i] lies in one of 2 to kFewIntervals intervals (or runs)), one pass.
void mark_outside_few(const double* x, std::size_t n, std::span<const Interval> intervals,
                      const std::uint8_t* earlier, std::uint8_t* out);
void mark_outside_few(const std::int64_t* x, std::size_t n, std::span<const Run> runs,
                      const std::uint8_t* earlier, std::uint8_t* out);

// out[i] = 1 when lo <= x[i] <= hi; two values per step on the baseline x86-64 vector unit.
void mark_between(const double* x, std::size_t n, double lo, double hi, std::uint8_t* out);

// Whether v lies in one of K closed intervals given by their lower and upper limits; every interval
// is tested, so the answer costs no branch. An empty interval (lo > hi) holds nothing, NaN lies in none.
template <std::size_t K>
inline std::int64_t lies_in_any(const double* lo, const double* hi, double v) {
#if defined(__SSE2__)
  if constexpr (K % 2 == 0) {
    const __m128d vv = _mm_set1_pd(v);
    __m128d any = _mm_setzero_pd();
    for (std::size_t j = 0; j < K; j += 2) {
      any = _mm_or_pd(
          any, _mm_and_pd(_mm_cmple_pd(_mm_loadu_pd(lo + j), vv), _mm_cmple_pd(vv, _mm_loadu_pd(hi + j))));
    }
    return _mm_movemask_pd(any) != 0;
  }
#endif
  std::int64_t inside = 0;
  for (std::size_t j = 0; j < K; ++j) inside |= static_cast<std::int64_t>((v >= lo[j]) & (v <= hi[j]));
  return inside;
}

// out[i] = 1 when x[i] lies in the union, else 0.
template <typename T>
void mark_inside(std::span<const T> x, std::span<const Interval> intervals, std::uint8_t* out) {
  const std::size_t n = x.size();
  const T* __restrict in = x.data();
  std::uint8_t* __restrict marks = out;
  if (intervals.size() > 1 && intervals.size() <= kFewIntervals) {
    if constexpr (std::is_same_v<T, double>) {
      return mark_inside_few(in, n, intervals, marks);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      const std::vector<Run> runs = whole_number_runs(intervals);
      if (runs.size() > 1) return mark_inside_few(in, n, runs, marks);
    } else {
      // Unused slots hold nothing (lo > hi).
      constexpr double kInf = std::numeric_limits<double>::infinity();
      double lo[kFewIntervals] = {kInf, kInf, kInf, kInf}, hi[kFewIntervals] = {-kInf, -kInf, -kInf, -kInf};
      for (std::size_t j = 0; j < intervals.size(); ++j) {
        lo[j] = intervals[j].lo;
        hi[j] = intervals[j].hi;
      }
      for (std::size_t i = 0; i < n; ++i) {
        marks[i] = static_cast<std::uint8_t>(lies_in_any<kFewIntervals>(lo, hi, static_cast<double>(in[i])));
      }
      return;
    }
  }
  if (intervals.size() == 1) {
    // One band is the common case once neighbouring buckets are merged.
    const double lo = intervals[0].lo, hi = intervals[0].hi;
    if constexpr (std::is_same_v<T, double>) {
      mark_between(in, n, lo, hi, marks);
      return;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      std::int64_t first = 0, last = 0;
      if (!whole_number_run(lo, hi, first, last)) {
        std::fill(marks, marks + n, std::uint8_t{0});
        return;
      }
      for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::int64_t>(in[i]);
        marks[i] = static_cast<std::uint8_t>((v >= first) & (v <= last));
      }
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const double v = static_cast<double>(in[i]);
      marks[i] = static_cast<std::uint8_t>((v >= lo) & (v <= hi));
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) marks[i] = in_union(intervals, static_cast<double>(in[i])) ? 1 : 0;
}

// The unions of several groups (the categories of a grouped rule), stored one after another.
class GroupedIntervals {
 public:
  // Appends the next group; its index is the number of groups added before.
  void add_group(std::vector<Interval> spans);
  std::size_t size() const { return offsets_.size() - 1; }
  std::span<const Interval> group(std::size_t g) const {
    return {intervals_.data() + offsets_[g], offsets_[g + 1] - offsets_[g]};
  }

 private:
  std::vector<std::size_t> offsets_{0};
  std::vector<Interval> intervals_;
};

// A row's intervals in a table where every group has K slots, unused ones empty (lo > hi): every
// row runs the same K comparisons, so the test has no branch to mispredict. Lower and upper limits
// are kept apart, so that one row's tests run as vector compares.
template <std::size_t K, typename Codes, typename T, typename Join>
void mark_outside_padded(std::size_t n, const Codes& code, std::span<const T> x,
                         const GroupedIntervals& groups, const Join& join, std::uint8_t* out) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Row 0 stands for codes that name no group; it is never marked.
  const std::size_t rows = groups.size() + 1;
  std::vector<double> lows(rows * K, kInf), highs(rows * K, -kInf);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::span<const Interval> u = groups.group(g);
    for (std::size_t j = 0; j < u.size(); ++j) {
      lows[(g + 1) * K + j] = u[j].lo;
      highs[(g + 1) * K + j] = u[j].hi;
    }
  }
  const auto count = static_cast<std::int64_t>(groups.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t g = code(i);
    const std::int64_t named = (g >= 0) & (g < count);
    // A multiply, not a select: compilers turn the select into a branch that random codes mispredict.
    const auto base = static_cast<std::size_t>((g + 1) * named) * K;
    const std::int64_t inside =
        lies_in_any<K>(lows.data() + base, highs.data() + base, static_cast<double>(x[i]));
    out[i] = join(i, static_cast<std::uint8_t>(named & (inside ^ 1)));
  }
}

template <typename Codes, typename T, typename Join>
void mark_outside_group_joined(std::size_t n, const Codes& code, std::span<const T> x,
                               const GroupedIntervals& groups, const Join& join, std::uint8_t* out) {
  std::size_t widest = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) widest = std::max(widest, groups.group(g).size());
  if (widest > 0 && x.size() == n) {
    if (widest == 1) return mark_outside_padded<1>(n, code, x, groups, join, out);
    if (widest == 2) return mark_outside_padded<2>(n, code, x, groups, join, out);
    if (widest <= 4) return mark_outside_padded<4>(n, code, x, groups, join, out);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t g = code(i);
    std::uint8_t mark = 0;
    if (g >= 0) {
      std::span<const Interval> u = groups.group(static_cast<std::size_t>(g));
      mark = (u.empty() || !in_union(u, static_cast<double>(x[i]))) ? 1 : 0;
    }
    out[i] = join(i, mark);
  }
}

// out[i] = 1 when code(i) names a group (>= 0) and x[i] lies in none of that group's intervals, OR-ed
// with earlier[i] when `earlier` is given; `code` gives row i's group for i < n. `x` may be empty when
// no group holds an interval. One pass: codes, values and earlier marks are each read once.
template <typename Codes, typename T>
void mark_outside_group(std::size_t n, const Codes& code, std::span<const T> x,
                        const GroupedIntervals& groups, const std::uint8_t* earlier, std::uint8_t* out) {
  if (earlier != nullptr) {
    const auto join = [earlier](std::size_t i, std::uint8_t mark) {
      return static_cast<std::uint8_t>(mark | earlier[i]);
    };
    return mark_outside_group_joined(n, code, x, groups, join, out);
  }
  const auto keep = [](std::size_t, std::uint8_t mark) { return mark; };
  mark_outside_group_joined(n, code, x, groups, keep, out);
}

// out[i] = 1 where missing[i] and code(i) names a group (>= 0, below `groups`): a missing value lies
// outside every interval of its group. Other rows keep their marks.
template <typename Codes>
void mark_missing_in_group(std::size_t n, const Codes& code, std::size_t groups, const std::uint8_t* missing,
                           std::uint8_t* out) {
  const auto count = static_cast<std::int64_t>(groups);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t g = code(i);
    out[i] |= static_cast<std::uint8_t>(missing[i] & (g >= 0) & (g < count));
  }
}

// marks[i] = !(previous[i] | marks[i]): a range rule's marks joined with the result column's earlier
// values, then negated.
void or_then_negate(const std::uint8_t* previous, std::uint8_t* marks, std::size_t n);

// inside[i] = 0 where missing[i]: a missing value lies in no span, whatever its slot holds.
void clear_missing(const std::uint8_t* missing, std::size_t n, std::uint8_t* inside);

// out[i] = !(earlier[i] | (lo <= x[i] <= hi)) in one pass: mark_between and or_then_negate fused, so
// the values, the earlier marks and the marks are each touched once.
void mark_outside_between(const double* x, std::size_t n, double lo, double hi, const std::uint8_t* earlier,
                          std::uint8_t* out);

// out[i] = !(earlier[i] | (first <= x[i] <= last)), one pass, for whole numbers against a run made by
// whole_number_run.
void mark_outside_run(const std::int64_t* x, std::size_t n, std::int64_t first, std::int64_t last,
                      const std::uint8_t* earlier, std::uint8_t* out);

// out[i] = !(earlier[i] | x[i] lies in the union): the joined and negated marks of a range rule,
// in one pass where the union is one interval of doubles or whole numbers, else through mark_inside.
template <typename T>
void mark_outside(std::span<const T> x, std::span<const Interval> intervals, const std::uint8_t* earlier,
                  std::uint8_t* out) {
  const std::size_t n = x.size();
  if (intervals.size() == 1) {
    if constexpr (std::is_same_v<T, double>) {
      return mark_outside_between(x.data(), n, intervals[0].lo, intervals[0].hi, earlier, out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      std::int64_t first = 0, last = 0;
      if (whole_number_run(intervals[0].lo, intervals[0].hi, first, last)) {
        return mark_outside_run(x.data(), n, first, last, earlier, out);
      }
    }
  } else if (intervals.size() <= kFewIntervals) {
    if constexpr (std::is_same_v<T, double>) {
      return mark_outside_few(x.data(), n, intervals, earlier, out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      const std::vector<Run> runs = whole_number_runs(intervals);
      if (runs.size() == 1) return mark_outside_run(x.data(), n, runs[0].first, runs[0].last, earlier, out);
      if (runs.size() > 1) return mark_outside_few(x.data(), n, runs, earlier, out);
    }
  }
  mark_inside(x, intervals, out);
  or_then_negate(earlier, out, n);
}

}  // namespace orvik::batch
