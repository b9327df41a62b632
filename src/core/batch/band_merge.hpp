// Joining the bucket spans of one category into bands, as the grouped-band rules keep them.
//
// Bounds are compared as doubles, which is exact for the bucket edges the learner writes (integers
// below 2^53 and doubles); each band remembers which input span gave its lower and its upper bound,
// so the caller can hand back the very bound objects it was given.
#pragma once

#include <cstdint>
#include <vector>

namespace orvik::batch {

struct Band {
  double lo;
  double hi;
  std::int64_t count;
  std::int32_t lo_from;  // input span whose lower bound this band carries
  std::int32_t hi_from;  // input span whose upper bound this band carries
};

// Sorts the spans by lower bound (stable), joins each span into the last band when its lower bound
// exceeds that band's upper bound by at most buffer * (highest upper - lowest lower) (rounded up to a
// whole number when `is_integer`), and keeps the bands holding more than 0.5 % of all rows.
std::vector<Band> merge_bands(std::vector<Band> spans, bool is_integer, double buffer);

}  // namespace orvik::batch
