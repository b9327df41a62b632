// The joining of a category's bucket spans into the bands a grouped-band rule keeps, for both learning
// paths (rule by rule, and the one-pass miner): core/batch/band_merge on the bounds as doubles, each band
// written back as a Range item with the very bound objects of the spans that gave it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/batch/band_merge.hpp"

namespace orvik::bind::batch {

namespace py = pybind11;

// Spans lying within this share of a category's extent of each other are joined.
inline constexpr double kBandMergeBuffer = 0.1;

// The bands of `spans` (span i's lo_from and hi_from are i) as Range items {"min", "max", "count"}:
// low_of(i) and high_of(i) give span i's bound objects. Bands holding no more than 0.5 % of the rows
// are left out.
template <typename LowOf, typename HighOf>
py::list merged_range_items(std::vector<orvik::batch::Band> spans, bool is_integer, const LowOf& low_of,
                            const HighOf& high_of) {
  py::list out;
  for (const orvik::batch::Band& b :
       orvik::batch::merge_bands(std::move(spans), is_integer, kBandMergeBuffer)) {
    py::dict item;
    item["min"] = low_of(b.lo_from);
    item["max"] = high_of(b.hi_from);
    item["count"] = py::int_(b.count);
    out.append(item);
  }
  return out;
}

}  // namespace orvik::bind::batch
