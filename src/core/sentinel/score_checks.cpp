#include "core/sentinel/score_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace orvik::sentinel {

bool all_in_unit_interval(const double* values, std::size_t count) {
  // Counting the values outside in blocks keeps the inner loop a select-and-add that the compiler
  // vectorises; a NaN fails both comparisons and so counts as outside.
  constexpr std::size_t kBlock = 1024;
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t end = std::min(count, start + kBlock);
    double outside = 0.0;
    for (std::size_t i = start; i < end; ++i) {
      const double v = values[i];
      outside += (v >= 0.0 && v <= 1.0) ? 0.0 : 1.0;
    }
    if (outside != 0.0) return false;
  }
  return true;
}

namespace {

// Records of 1, 2, 4 or 8 bytes are compared as integers of that width; others with memcmp.
template <std::size_t W>
struct FixedRecord {
  static bool equal(const unsigned char* a, const unsigned char* b, std::size_t) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a, W);
    std::memcpy(&y, b, W);
    return x == y;
  }
};
struct AnyRecord {
  static bool equal(const unsigned char* a, const unsigned char* b, std::size_t w) {
    return std::memcmp(a, b, w) == 0;
  }
};

template <typename Record>
std::vector<std::size_t> distinct_records_impl(const unsigned char* data, std::size_t count,
                                               std::size_t itemsize) {
  std::vector<std::size_t> first;
  if (count == 0) return first;
  // Predictions hold a handful of classes, so a linear scan over the few distinct records seen so far
  // (checking the last match first) beats hashing; a hash set takes over if the data proves otherwise.
  constexpr std::size_t kLinearLimit = 32;
  std::size_t last = 0;
  first.push_back(0);
  std::size_t i = 1;
  for (; i < count; ++i) {
    const unsigned char* rec = data + i * itemsize;
    if (Record::equal(rec, data + first[last] * itemsize, itemsize)) continue;
    bool found = false;
    for (std::size_t d = 0; d < first.size(); ++d) {
      if (Record::equal(rec, data + first[d] * itemsize, itemsize)) {
        last = d;
        found = true;
        break;
      }
    }
    if (found) continue;
    first.push_back(i);
    last = first.size() - 1;
    if (first.size() > kLinearLimit) break;
  }
  if (i >= count) return first;

  auto view = [&](std::size_t pos) {
    return std::string_view(reinterpret_cast<const char*>(data + pos * itemsize), itemsize);
  };
  std::unordered_set<std::string_view> seen;
  seen.reserve(first.size() * 2);
  for (std::size_t pos : first) seen.insert(view(pos));
  for (++i; i < count; ++i) {
    if (seen.insert(view(i)).second) first.push_back(i);
  }
  return first;
}

}  // namespace

std::vector<std::size_t> distinct_records(const unsigned char* data, std::size_t count,
                                          std::size_t itemsize) {
  switch (itemsize) {
    case 1:
      return distinct_records_impl<FixedRecord<1>>(data, count, itemsize);
    case 2:
      return distinct_records_impl<FixedRecord<2>>(data, count, itemsize);
    case 4:
      return distinct_records_impl<FixedRecord<4>>(data, count, itemsize);
    case 8:
      return distinct_records_impl<FixedRecord<8>>(data, count, itemsize);
    default:
      return distinct_records_impl<AnyRecord>(data, count, itemsize);
  }
}

}  // namespace orvik::sentinel
