// Batch rule of rare category pairs, learnt from a Spark data frame.
//
// Only the pairs whose expected joint count falls inside the rarity band can be rare, so Spark counts
// just the rows whose two categories both take part in such a pair; the band test itself is the shared
// kernel in core/common/rare_pairs.hpp.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "bind/batch/rule_kinds.hpp"
#include "bind/batch/rule_modules.hpp"
#include "bind/boundary.hpp"
#include "bind/category_counts.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"
#include "bind/spark_column.hpp"
#include "core/common/rare_pairs.hpp"

namespace orvik::bind::batch {

namespace common = orvik::common;

namespace {

// Learning runs in three steps. First it picks candidate categories from each column's own counts.
// Then one Spark job counts how often those candidates occur together. Last, for each source
// category it keeps the targets the band rejects once the real joint counts are known. The rule is
// left with an empty content dict and constraint_learned false when no pair is a candidate or none
// proves rare.
void learn(py::object self, py::object source_column, py::object target_column, py::object training_data,
           py::object total_rows) {
  py::object src_name = source_column.attr("name");
  py::object trg_name = target_column.attr("name");
  // The column names are stored before anything else, so they are set even on the early returns
  // below.
  bind::assign_two_columns(self, src_name, trg_name);
  // A new run starts from nothing, so the rule never keeps pairs of an earlier run.
  self.attr("content") = py::dict();
  self.attr("constraint_learned") = false;

  const std::int64_t n = total_rows.cast<std::int64_t>();
  const bind::CategoryCounts src = bind::read_category_counts(source_column);
  const bind::CategoryCounts trg = bind::read_category_counts(target_column);

  // Which categories take part in at least one pair inside the rarity band (joint count 0 assumed).
  std::vector<char> src_used(src.counts.size(), 0), trg_used(trg.counts.size(), 0);
  // One band, built from the target counts and the row total, serves both the candidate search and
  // the final test, so both phases use the same bounds.
  const common::RareBand band(trg.counts, n);
  std::vector<std::int32_t> rare;
  bool any = false;
  for (std::size_t s = 0; s < src.counts.size(); ++s) {
    // The callback's double argument is ignored here; only which (source, target) pairs are
    // candidates matters.
    band.for_candidates(src.counts[s], [&](std::int32_t t, double) {
      any = true;
      src_used[s] = 1;
      trg_used[static_cast<std::size_t>(t)] = 1;
    });
  }
  // Without a candidate pair nothing can be rare, so the Spark job is skipped and the reset state
  // stays.
  if (!any) return;

  py::list src_candidates, trg_candidates;
  for (std::size_t s = 0; s < src_used.size(); ++s)
    if (src_used[s]) src_candidates.append(src.values[s]);
  for (std::size_t t = 0; t < trg_used.size(); ++t)
    if (trg_used[t]) trg_candidates.append(trg.values[t]);

  py::object sc = bind::spark_col(src_name), tc = bind::spark_col(trg_name);
  // The filter tests each column on its own, so it also keeps rows that pair a candidate source
  // with a candidate target of some other pair. collect() returns one row per distinct pair, with
  // the count in field 2.
  py::object rows =
      training_data.attr("where")(sc.attr("isin")(src_candidates) & tc.attr("isin")(trg_candidates))
          .attr("groupBy")(sc, tc)
          .attr("count")()
          .attr("collect")();

  std::unordered_map<std::uint64_t, std::int64_t> joint;
  for (py::handle row : rows) {
    const std::int64_t s = src.find(row[py::int_(0)]);
    const std::int64_t t = trg.find(row[py::int_(1)]);
    // A value Spark returns that matches no stored category has a negative index and is dropped.
    if (s < 0 || t < 0) continue;
    // The source index goes in the high 32 bits and the target index in the low 32 bits. For
    // example, s=3 and t=5 give 12884901893. Both indices must fit in 32 bits for keys to stay
    // distinct.
    std::uint64_t key = (static_cast<std::uint64_t>(s) << 32) | static_cast<std::uint64_t>(t);
    // Using += merges rows whose values map to the same index pair.
    joint[key] += row[py::int_(2)].cast<std::int64_t>();
  }

  py::list entries;
  for (std::size_t s = 0; s < src_used.size(); ++s) {
    if (!src_used[s]) continue;
    // A pair missing from joint never occurred in the filtered rows, so the lookup reports it as
    // 0.
    auto lookup = [&](std::int32_t t) {
      auto it = joint.find((static_cast<std::uint64_t>(s) << 32) | static_cast<std::uint32_t>(t));
      return it == joint.end() ? std::int64_t{0} : it->second;
    };
    // The one rare vector declared above is handed to rare_targets for each source in turn.
    band.rare_targets(src.counts[s], lookup, rare);
    if (rare.empty()) continue;
    py::list targets;
    // The target indices address trg.values directly.
    for (std::int32_t t : rare) targets.append(trg.values[t]);
    py::dict entry;
    entry["source_value"] = src.values[s];
    entry["target_values"] = targets;
    entries.append(entry);
  }
  // If every candidate fails the rare test, the rule stays unlearned, exactly as when there are no
  // candidates.
  if (py::len(entries) == 0) return;
  py::dict content;
  content["source_column"] = src_name;
  content["target_column"] = trg_name;
  content["rare_combinations"] = entries;
  // Content is only set after at least one entry exists, so constraint_learned is true only
  // alongside a non-empty rare_combinations list.
  self.attr("content") = content;
  self.attr("constraint_learned") = true;
}

// The batch rule set learns these rules; the service checks payloads against them.
constexpr const char* kNoCheck =
    "Not available on the batch rule: raises NotImplementedError. Load the rule's document (to_json()) into "
    "service.core.constraints.pair_cooccurrence_rule.PairCooccurrenceRule with from_json(); its "
    "check_violations(payload, result_df) marks the rows holding a rare pair.\n"
    "payload: pandas frame holding both columns.\n"
    "result_df: pandas frame sharing the payload's index.";

// [[noreturn]] holds because the single call below never returns, so every call to this method
// raises.
[[noreturn]] void check_violations(py::object, py::object, py::object) {
  raise_not_implemented(
      "The batch PairCooccurrenceRule has no check of its own: load its document (to_json()) into "
      "service.core.constraints.pair_cooccurrence_rule.PairCooccurrenceRule with from_json(), whose "
      "check_violations(payload, result_df) marks the rows holding a rare pair.");
}

}  // namespace

void register_pair_cooccurrence_rule(py::module_& m) {
  // The class keeps a reference to its layout.
  static const RuleLayout layout{
      .kind = kRuleKinds[kPairCooccurrence],
      .doc =
          "Pairs of categories of two categorical columns that occur together much less often "
          "than their shares predict.",
      .init_doc = kNewTwoColumnRuleDoc,
      .fields = two_column_fields(),
      .from_json_doc = kFromJsonTwoColumnDoc};
  // The first two parameters are read by attribute for their name and category counts; total_rows
  // must be an exact int, which learn casts to 64 bits.
  define_rule_class(m, rule_members_of(kPairCooccurrence), layout)
      .def("learn_constraints",
           {Param("source_column", Arg::any("the rule's own DataColumn, read by attribute")),
            Param("target_column", Arg::any("the rule's own DataColumn, read by attribute")),
            Param("training_data", Arg::spark_frame()), Param("total_rows", Arg::exact_int())},
           &learn,
           "Learns the pairs of categories of two categorical columns that occur together much less often "
           "than their shares predict (one Spark job).\n"
           "source_column, target_column: the two columns' DataColumns, with their `value_counts`.\n"
           "training_data: the Spark frame holding both columns.\n"
           "total_rows: the frame's row count (an int).")
      .def("_check_violations",
           {Param("payload", Arg::pandas_frame()), Param("result_df", Arg::pandas_frame())},
           &check_violations, kNoCheck);
}

}  // namespace orvik::bind::batch
