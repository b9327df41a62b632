// Rare-pair rules from the partitions' value and joint counts of each column pair.
//
// Values are merged by Python's equality and hashing (one dictionary per side of a pair) and
// counted in integer tables; the rarity test is the shared kernel of the pair rules, which looks only
// at the targets whose expected count can lie in the band, so many categories cost no more than rows.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "bind/arguments.hpp"
#include "bind/batch/joint_miner.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"
#include "core/common/rare_pairs.hpp"

namespace orvik::bind::batch::joint_miner {

namespace {

struct Side {
  py::dict ids;  // value -> id
  std::vector<py::object> values;
  std::vector<std::int64_t> counts;
  std::vector<char> counted;        // the value is a key of the merged counts
  std::vector<std::int32_t> order;  // ids of the merged counts, first met first

  std::int32_t id(py::handle value) {
    if (const std::optional<py::object> known = dict_get(ids, value)) return known->cast<std::int32_t>();
    const auto id = static_cast<std::int32_t>(values.size());
    ids[value] = py::int_(id);
    values.push_back(py::reinterpret_borrow<py::object>(value));
    counts.push_back(0);
    counted.push_back(0);
    return id;
  }

  void add_count(py::handle value, std::int64_t n) {
    const std::int32_t i = id(value);
    if (!counted[static_cast<std::size_t>(i)]) {
      counted[static_cast<std::size_t>(i)] = 1;
      order.push_back(i);
    }
    counts[static_cast<std::size_t>(i)] += n;
  }
};

struct PairAcc {
  py::object source, target;
  std::int64_t rows = 0;
  Side src, trg;
  std::vector<std::int32_t> joint_sources;  // source ids of the merged joint counts, first met first
  std::vector<char> in_joint;
  std::unordered_map<std::uint64_t, std::int64_t> joint;
};

std::uint64_t cell(std::int32_t s, std::int32_t t) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(s)) << 32) | static_cast<std::uint32_t>(t);
}

py::list get_pair_cooccurrence_rules(py::object self, py::object result) {
  const State& c = state();
  joint_miner_log_timed(
      "Processing results for categorical-categorical distribution constraints: Start, {}.");

  // Pairs are told apart by the two names themselves, so ("ab", "c") and ("a", "bc") stay two pairs.
  py::dict pair_index;
  std::vector<PairAcc> pairs;
  for (py::handle partition_record : result) {
    py::object record = partition_record.attr("get")(kRuleKinds[kPairCooccurrence].name_value);
    if (record.is_none() || !truthy(record)) continue;
    py::object source = item(record, "source_column");
    py::object target = item(record, "target_column");
    py::object src_counts = item(record, "src_unique_counts");
    py::object trg_counts = item(record, "trgt_unique_counts");
    py::object joint = item(record, "actual_joint_counts");
    py::object rows = item(record, "row_count");
    require_exact(src_counts, &PyDict_Type, "dict");
    require_exact(trg_counts, &PyDict_Type, "dict");
    require_exact(rows, &PyLong_Type, "int");

    PairAcc& p = pair_slot(pair_index, pairs, source, target);
    p.rows += to_int64(rows);
    for (auto kv : py::dict(src_counts)) p.src.add_count(kv.first, to_int64(kv.second));
    for (auto kv : py::dict(trg_counts)) p.trg.add_count(kv.first, to_int64(kv.second));
    for (py::handle entry : joint.attr("items")()) {
      const std::int32_t s = p.src.id(entry[py::int_(0)]);
      if (static_cast<std::size_t>(s) >= p.in_joint.size())
        p.in_joint.resize(static_cast<std::size_t>(s) + 1, 0);
      if (!p.in_joint[static_cast<std::size_t>(s)]) {
        p.in_joint[static_cast<std::size_t>(s)] = 1;
        p.joint_sources.push_back(s);
      }
      for (py::handle inner : entry[py::int_(1)].attr("items")()) {
        const std::int32_t t = p.trg.id(inner[py::int_(0)]);
        p.joint[cell(s, t)] += to_int64(inner[py::int_(1)]);
      }
    }
  }

  py::list rules;
  std::vector<double> trg_counts;
  std::vector<std::int32_t> rare;
  for (PairAcc& p : pairs) {
    trg_counts.clear();
    for (std::int32_t t : p.trg.order)
      trg_counts.push_back(static_cast<double>(p.trg.counts[static_cast<std::size_t>(t)]));
    const ::orvik::common::RareBand band(trg_counts, p.rows);
    py::list combinations;
    for (std::int32_t s : p.joint_sources) {
      if (!p.src.counted[static_cast<std::size_t>(s)])
        raise_key_error(p.src.values[static_cast<std::size_t>(s)]);
      auto joint = [&](std::int32_t position) {
        auto it = p.joint.find(cell(s, p.trg.order[static_cast<std::size_t>(position)]));
        return it == p.joint.end() ? std::int64_t{0} : it->second;
      };
      band.rare_targets(static_cast<double>(p.src.counts[static_cast<std::size_t>(s)]), joint, rare);
      if (rare.empty()) continue;
      py::list values;
      for (std::int32_t position : rare)
        values.append(
            p.trg.values[static_cast<std::size_t>(p.trg.order[static_cast<std::size_t>(position)])]);
      py::dict combination;
      combination["source_value"] = p.src.values[static_cast<std::size_t>(s)];
      combination["target_values"] = c.sorted(values);
      combinations.append(combination);
    }
    if (py::len(combinations) == 0) continue;

    rules.append(learnt_two_column_rule(c.pair_rule, p.source, p.target, "rare_combinations", combinations));
  }
  joint_miner_log_timed(
      "Processing results for categorical-categorical distribution constraints: Complete, {}.");
  return rules;
}

}  // namespace

void register_joint_miner_pair_builder(ClassBuilder& miner) {
  miner.def(
      "get_pair_cooccurrence_rules",
      {Param("result", Arg::any("the records the partition pass collected, each checked as it is read"))},
      &get_pair_cooccurrence_rules,
      "One learnt batch PairCooccurrenceRule per (source, target) pair of the "
      "\"pair_cooccurrence_rule\" records that has a rare combination, in order of first appearance: "
      "the counts of all records summed, and per source value (first met first) the target values "
      "whose joint count stays below the expected count, sorted.\n"
      "result: the partition records collected from every partition (other kinds are skipped).");
}

}  // namespace orvik::bind::batch::joint_miner
