// The state of one partition call of the joint miner: the plan taken from the miner's attributes, the
// integer columns of the chunk being counted, and the counts added up over all chunks of the
// partition, from which the partition's records are written once at its end.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bind/value_index.hpp"
#include "core/batch/partition_counts.hpp"

namespace orvik::bind::batch::joint_miner {

namespace py = pybind11;

// Rows are read and decoded in chunks of this many; counts of one chunk never exceed it.
constexpr std::size_t kChunkRows = 10000;

// One bucket column.
struct BucketField {
  std::size_t pos;
  std::vector<std::int32_t> ids;       // this chunk's bucket positions (kNull: null or NaN; kOdd)
  std::vector<std::int64_t> counts;    // rows per bucket position, over the partition
  std::map<double, std::int64_t> odd;  // rows per value that is no bucket position, over the partition
  bool all_int = true;  // every cell of the partition a Python integer: the data library keeps integers
};

// One categorical column: its cells as ids of the values met in this partition.
struct InternField {
  std::size_t pos;
  ValueIndex index;
  std::vector<std::int32_t> ids;        // this chunk's cells
  std::vector<std::int32_t> ascending;  // every id of the partition, ascending by value
  std::vector<std::int32_t> rank;       // id -> position in `ascending`
};

struct NumField {
  std::size_t pos;
  bool is_integer = true;  // every cell of this chunk an integer
};

// The (category, bucket) counts of one numeric column for one categorical column.
struct Target {
  py::object name;      // the numeric column's name
  py::object bucket;    // "{}_buckets"
  bool listed = false;  // the bucket column is one of the miner's bucket columns
  std::size_t bucket_field = 0;
  std::size_t num_field = 0;
  std::vector<py::object> span_templates;  // per bucket {"min": lower bound, "max": upper bound, "count": 0}
  std::vector<std::int64_t> counts;        // [category * buckets + bucket], over the partition
  // Listed categories in the order the per-chunk records would have met them: by the first chunk that
  // gave them a span, and within it by first appearance.
  std::vector<std::int32_t> order;
  std::vector<char> ordered;
  // Whether the numeric column held only integers in the first chunk that held a listed category
  // (-1: no chunk did); the grouped-band builder takes the flag of that chunk.
  int is_integer = -1;
};

struct CatField {
  py::object name;
  std::size_t intern_field;
  std::vector<py::object> categories;
  std::vector<py::object> keys;  // text of each listed category
  // Listed categories of the built-in kinds (first position of each), and positions of the others.
  py::dict plain_position;
  std::vector<std::int32_t> other_positions;
  std::vector<std::int32_t> category_of;  // id -> first listed category equal to it, or -1
  std::vector<Target> targets;
};

struct PairSpec {
  py::object source, target;
  std::size_t source_field, target_field;
  ::orvik::batch::PairTotals totals;
  std::int64_t rows = 0;  // rows of the partition, nulls included
};

struct ValueBand {
  std::size_t bucket_field;
  std::string key_json;  // the bucket column's name as a JSON object key
};

struct Plan {
  py::list columns;
  py::object bucket_columns_text;
  std::vector<BucketField> buckets;
  std::vector<InternField> interns;
  std::vector<NumField> nums;
  std::vector<ValueBand> value_bands;
  std::vector<CatField> cats;
  std::vector<PairSpec> pairs;
  ::orvik::batch::PairCounts chunk_pair;  // the counts of one pair in one chunk, reused

  std::size_t bucket_field(std::size_t pos);
  std::size_t intern_field(std::size_t pos);
  std::size_t num_field(std::size_t pos);
};

// Appends the partition's records to `result`: one per bucket column, per (categorical, numeric) column
// pair with a bucket column and per categorical pair, in that order (joint_miner_records.cpp).
void write_records(Plan& plan, py::list& result);

}  // namespace orvik::bind::batch::joint_miner
