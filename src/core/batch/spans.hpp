// Inclusive range tests of payload values against the buffered spans of the batch range rules.
//
// A rule's spans are tested as one union of closed intervals, so each value costs one binary search
// however many spans the rule keeps. NaN never lies in a span, as in pandas' Series.between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvik::batch {

struct Interval {
  double lo;
  double hi;
};

// Sorted, disjoint closed intervals holding exactly the values that lie in at least one of `spans`.
// A span with a NaN limit or with lo > hi holds no value and is left out.
std::vector<Interval> interval_union(std::vector<Interval> spans);

// Whether `x` lies in one of the intervals of a union built by interval_union.
bool in_union(std::span<const Interval> intervals, double x);

// out[i] = 1 when x[i] lies in the union, else 0.
void mark_inside(std::span<const double> x, std::span<const Interval> intervals, std::uint8_t* out);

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

// out[i] = 1 when codes[i] names a group (>= 0) and x[i] lies in none of that group's intervals.
// `x` may be empty when no group holds an interval.
void mark_outside_group(std::span<const std::int32_t> codes, std::span<const double> x,
                        const GroupedIntervals& groups, std::uint8_t* out);

}  // namespace orvik::batch
