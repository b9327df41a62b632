// Counting kernels of the joint miner's partition pass: one chunk of rows, already resolved to dense
// integer ids per column, is counted into bucket counts, (category, bucket) counts and category pair
// counts, and the chunks' counts are added up over the partition. Negative ids mark cells that take no
// part (nulls, values outside the listed categories, bucket indexes without a bucket).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace orvik::batch {

// counts[i] += rows whose index is i, for every index >= 0; `counts` grows to fit the largest index.
void count_indexes(std::span<const std::int32_t> index, std::vector<std::int64_t>& counts);

// out[c * buckets + b] = rows with category c and bucket b, for 0 <= c < categories, 0 <= b < buckets.
void count_category_buckets(std::span<const std::int32_t> category, std::span<const std::int32_t> bucket,
                            std::int32_t categories, std::int32_t buckets, std::vector<std::int64_t>& out);

// Positions 0..n-1 in the order in which they first occur in `codes` (negative codes skipped).
void first_appearance(std::span<const std::int32_t> codes, std::int32_t n, std::vector<std::int32_t>& order);

// Row counts of one pair of columns: per source id, per target id, and per (source, target) for rows
// where both are present. Dense while the table of all combinations stays small.
class PairCounts {
 public:
  void count(std::span<const std::int32_t> source, std::span<const std::int32_t> target, std::int32_t sources,
             std::int32_t targets);

  const std::vector<std::int64_t>& source_counts() const { return src_; }
  const std::vector<std::int64_t>& target_counts() const { return trg_; }

  std::int64_t joint(std::int32_t s, std::int32_t t) const {
    if (dense_) return joint_dense_[static_cast<std::size_t>(s) * targets_ + static_cast<std::size_t>(t)];
    auto it = joint_sparse_.find(key(s, t));
    return it == joint_sparse_.end() ? 0 : it->second;
  }

  // Targets seen together with source s, each once (dense: every target with a non-zero count).
  void targets_of(std::int32_t s, std::vector<std::int32_t>& out) const;

 private:
  static std::uint64_t key(std::int32_t s, std::int32_t t) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(s)) << 32) | static_cast<std::uint32_t>(t);
  }

  static constexpr std::size_t kDenseLimit = std::size_t{1} << 22;
  std::vector<std::int64_t> src_, trg_;
  bool dense_ = true;
  std::size_t targets_ = 0;
  std::vector<std::int64_t> joint_dense_;
  std::unordered_map<std::uint64_t, std::int64_t> joint_sparse_;
  std::vector<std::vector<std::int32_t>> sparse_targets_;
};

// The row counts of one pair of columns over all chunks of a partition, added chunk by chunk. The ids
// of every chunk belong to one id space that grows as chunks meet new values; only the combinations
// that occur are kept, so the totals stay as small as the partition's distinct pairs.
class PairTotals {
 public:
  void add(const PairCounts& chunk);

  const std::vector<std::int64_t>& source_counts() const { return src_; }
  const std::vector<std::int64_t>& target_counts() const { return trg_; }
  std::int64_t joint(std::int32_t s, std::int32_t t) const {
    auto it = joint_.find(key(s, t));
    return it == joint_.end() ? 0 : it->second;
  }
  // Targets seen together with source s, each once, in the order they were first added.
  std::span<const std::int32_t> targets_of(std::int32_t s) const {
    if (static_cast<std::size_t>(s) >= targets_.size()) return {};
    return targets_[static_cast<std::size_t>(s)];
  }

 private:
  static std::uint64_t key(std::int32_t s, std::int32_t t) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(s)) << 32) | static_cast<std::uint32_t>(t);
  }

  std::vector<std::int64_t> src_, trg_;
  std::unordered_map<std::uint64_t, std::int64_t> joint_;
  std::vector<std::vector<std::int32_t>> targets_;
  std::vector<std::int32_t> scratch_;
};

}  // namespace orvik::batch
