/*
 * Counts one chunk of integer-coded rows and adds chunk counts up into partition totals.
 * count_indexes and count_category_buckets skip negative or out-of-range ids. first_appearance
 * orders ids by the row where each first occurs. PairCounts::count must run before its accessors
 * are read: for each chunk it chooses a dense table or a hash map for the joint counts.
 * PairTotals::add then walks each present source's targets through targets_of and joint, so only
 * pairs that actually occurred reach the totals.
 */
#include "core/batch/partition_counts.hpp"

#include <algorithm>

namespace orvik::batch {

void count_indexes(std::span<const std::int32_t> index, std::vector<std::int64_t>& counts) {
  for (const std::int32_t i : index) {
    if (i < 0) continue;
    // Grows on demand, so the caller need not know the largest id: index {2, -1, 2} turns an empty
    // vector into {0, 0, 2}.
    if (static_cast<std::size_t>(i) >= counts.size()) counts.resize(static_cast<std::size_t>(i) + 1, 0);
    ++counts[static_cast<std::size_t>(i)];
  }
}

void count_category_buckets(std::span<const std::int32_t> category, std::span<const std::int32_t> bucket,
                            std::int32_t categories, std::int32_t buckets, std::vector<std::int64_t>& out) {
  // Resets the whole table on each call, so out holds one chunk's counts, not a running total.
  out.assign(static_cast<std::size_t>(categories) * static_cast<std::size_t>(buckets), 0);
  const std::size_t n = std::min(category.size(), bucket.size());
  for (std::size_t r = 0; r < n; ++r) {
    const std::int32_t c = category[r], b = bucket[r];
    if (c < 0 || b < 0 || c >= categories || b >= buckets) continue;
    // Row-major layout: with 5 buckets, category 1 and bucket 2 land at 1*5+2 = 7.
    ++out[static_cast<std::size_t>(c) * static_cast<std::size_t>(buckets) + static_cast<std::size_t>(b)];
  }
}

void first_appearance(std::span<const std::int32_t> codes, std::int32_t n, std::vector<std::int32_t>& order) {
  order.clear();
  std::vector<char> seen(static_cast<std::size_t>(std::max(n, 0)), 0);
  for (const std::int32_t c : codes) {
    if (c < 0 || c >= n || seen[static_cast<std::size_t>(c)]) continue;
    seen[static_cast<std::size_t>(c)] = 1;
    order.push_back(c);
    // Stops once every position has appeared, so the rest of codes is not scanned.
    if (static_cast<std::int32_t>(order.size()) == n) break;
  }
}

void PairCounts::count(std::span<const std::int32_t> source, std::span<const std::int32_t> target,
                       std::int32_t sources, std::int32_t targets) {
  // A negative size is treated as zero.
  src_.assign(static_cast<std::size_t>(std::max(sources, 0)), 0);
  trg_.assign(static_cast<std::size_t>(std::max(targets, 0)), 0);
  targets_ = trg_.size();
  // A dense table is cleared and read whole for every chunk: it pays only while it is no larger than a
  // few cells per row of the chunk, else columns of many categories would cost sources x targets per
  // chunk, however few pairs the chunk holds.
  const std::size_t rows = std::min(source.size(), target.size());
  // Example: 100 sources and 50 targets make 5000 cells. A chunk of 1000 rows allows 4*1000+1024 =
  // 5024, so the table is dense. A chunk of 500 rows allows 3024, so the counts go sparse.
  dense_ = src_.size() * targets_ <= std::min(kDenseLimit, 4 * rows + 1024);
  joint_sparse_.clear();
  sparse_targets_.clear();
  if (dense_) {
    joint_dense_.assign(src_.size() * targets_, 0);
  } else {
    joint_dense_.clear();
    sparse_targets_.resize(src_.size());
  }
  const std::size_t n = std::min(source.size(), target.size());
  for (std::size_t r = 0; r < n; ++r) {
    const std::int32_t s = source[r], t = target[r];
    // The per-column counts include rows where the other column is missing; only the joint count
    // needs both ids.
    if (s >= 0) ++src_[static_cast<std::size_t>(s)];
    if (t >= 0) ++trg_[static_cast<std::size_t>(t)];
    if (s < 0 || t < 0) continue;
    if (dense_) {
      ++joint_dense_[static_cast<std::size_t>(s) * targets_ + static_cast<std::size_t>(t)];
    } else {
      std::int64_t& cell = joint_sparse_[key(s, t)];
      // The post-increment reads 0 only on a pair's first row, so each target is listed once per
      // source, in first-seen order.
      if (cell++ == 0) sparse_targets_[static_cast<std::size_t>(s)].push_back(t);
    }
  }
}

void PairCounts::targets_of(std::int32_t s, std::vector<std::int32_t>& out) const {
  out.clear();
  if (!dense_) {
    // In the sparse case this copies the list built during count. In the dense case the whole row
    // is scanned for non-zero cells, in target order.
    out = sparse_targets_[static_cast<std::size_t>(s)];
    return;
  }
  const std::int64_t* row = joint_dense_.data() + static_cast<std::size_t>(s) * targets_;
  for (std::size_t t = 0; t < targets_; ++t)
    if (row[t] != 0) out.push_back(static_cast<std::int32_t>(t));
}

void PairTotals::add(const PairCounts& chunk) {
  const std::vector<std::int64_t>& src = chunk.source_counts();
  const std::vector<std::int64_t>& trg = chunk.target_counts();
  if (src_.size() < src.size()) src_.resize(src.size(), 0);
  if (trg_.size() < trg.size()) trg_.resize(trg.size(), 0);
  // The totals grow to each chunk's sizes, since a later chunk can hold ids that earlier chunks
  // did not reach.
  if (targets_.size() < src.size()) targets_.resize(src.size());
  for (std::size_t t = 0; t < trg.size(); ++t) trg_[t] += trg[t];
  for (std::size_t s = 0; s < src.size(); ++s) {
    // A source absent from the chunk has no joint pairs, so its target walk is skipped.
    if (src[s] == 0) continue;
    src_[s] += src[s];
    const auto source = static_cast<std::int32_t>(s);
    chunk.targets_of(source, scratch_);
    for (const std::int32_t t : scratch_) {
      std::int64_t& cell = joint_[key(source, t)];
      // A zero cell marks a pair new to the totals, so targets_[s] lists it once, in the order it
      // was first added.
      if (cell == 0) targets_[s].push_back(t);
      cell += chunk.joint(source, t);
    }
  }
}

}  // namespace orvik::batch
