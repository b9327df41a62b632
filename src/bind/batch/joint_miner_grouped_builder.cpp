// Grouped-band rules from the partitions' (category, bucket) spans.
//
// Spans are gathered per column pair and category; spans with the same text of "min" and "max" are one
// span. The texts are compared through a canonical key (integers and doubles by value, anything else
// by its text), which gives the same answer as comparing the texts without building one per span.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bind/batch/band_items.hpp"
#include "bind/batch/joint_miner.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/batch/tail_buckets.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"
#include "core/batch/band_merge.hpp"

namespace orvik::bind::batch::joint_miner {

namespace {

namespace kernel = ::orvik::batch;

struct BoundKey {
  std::uint8_t tag = 0;  // 1: integer, 2: double bits, 3: other text (v = its number in the text table)
  std::uint64_t v = 0;
  bool operator==(const BoundKey& o) const { return tag == o.tag && v == o.v; }
};

struct SpanKey {
  BoundKey lo, hi;
  bool operator==(const SpanKey& o) const { return lo == o.lo && hi == o.hi; }
};

struct SpanKeyHash {
  std::size_t operator()(const SpanKey& k) const {
    std::uint64_t h =
        k.lo.v * 0x9e3779b97f4a7c15ULL ^ (k.hi.v + 0x632be59bd9b4e019ULL) * 0xc2b2ae3d27d4eb4fULL;
    h ^= (static_cast<std::uint64_t>(k.lo.tag) << 8 | k.hi.tag) * 0x165667b19e3779f9ULL;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

class BoundKeys {
 public:
  BoundKey of(PyObject* o) {
    if (PyLong_CheckExact(o)) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow == 0) return BoundKey{1, static_cast<std::uint64_t>(v)};
    } else if (PyFloat_CheckExact(o)) {
      return real(PyFloat_AS_DOUBLE(o));
    }
    return text(py::str(py::handle(o)));
  }

 private:
  static BoundKey real(double d) {
    if (std::isnan(d)) return BoundKey{2, 0x7ff8000000000000ULL};  // every NaN reads "nan"
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return BoundKey{2, bits};
  }

  // A text that an integer or a double would also write maps to that number's key.
  BoundKey text(const std::string& t) {
    if (!t.empty()) {
      errno = 0;
      char* end = nullptr;
      const long long v = std::strtoll(t.c_str(), &end, 10);
      if (errno == 0 && end == t.c_str() + t.size() && std::to_string(v) == t) {
        return BoundKey{1, static_cast<std::uint64_t>(v)};
      }
      // float(t), when t is the text that float writes back.
      const py::str text(t);
      const std::optional<py::object> number =
          owned_or_absent(PyFloat_FromString(text.ptr()), PyExc_ValueError);
      if (number && py::repr(*number).equal(text)) return real(PyFloat_AS_DOUBLE(number->ptr()));
    }
    auto [it, added] = texts_.emplace(t, texts_.size());
    return BoundKey{3, it->second};
  }

  std::unordered_map<std::string, std::uint64_t> texts_;
};

struct SpanAcc {
  py::object lo, hi;
  std::int64_t count;
};

struct CategoryAcc {
  py::object key;
  std::vector<SpanAcc> spans;
  std::unordered_map<SpanKey, std::size_t, SpanKeyHash> where;
};

struct Group {
  py::object source, target;
  int is_integer = -1;  // -1 until a record carries the flag
  py::dict category_index;
  std::vector<CategoryAcc> categories;
};

// The bounds of the outer buckets of a target column that hold a discarded tail. Their spans are left
// out, as the grouped-band rule leaves them out when it learns on its own; an outer bucket of ordinary
// values (the column's minimum equals its lower tail statistic) stays.
struct TailSpans {
  std::vector<std::pair<double, double>> bounds;

  bool holds(double lo, double hi) const {
    for (const auto& [a, b] : bounds)
      if (a == lo && b == hi) return true;
    return false;
  }
};

TailSpans tail_spans(py::handle self, py::handle target) {
  TailSpans out;
  py::object numeric = py::getattr(self, "num_range_columns", py::none());
  if (numeric.is_none()) return out;
  for (py::handle column : numeric) {
    if (!py::getattr(column, "name", py::none()).equal(target)) continue;
    if (!truthy(py::getattr(column, "is_tails_discarded", py::bool_(false)))) return out;
    py::object splits = column.attr("splits");
    const std::size_t edges = py::len(splits);
    if (edges < 3) return out;
    auto edge = [&splits](std::size_t i) { return to_real(splits[py::int_(i)]); };
    auto [low, high] = tail_buckets(column, splits);
    if (low) out.bounds.emplace_back(edge(0), edge(1));
    if (high) out.bounds.emplace_back(edge(edges - 2), edge(edges - 1));
    return out;
  }
  return out;
}

py::list get_grouped_band_rules(py::object self, py::object result) {
  const State& c = state();
  joint_miner_log_timed("Processing results for categorical-numeric range constraints: Start, {}.");

  // Pairs are told apart by the two names themselves, so ("ab", "c") and ("a", "bc") stay two pairs.
  py::dict group_index;
  std::vector<Group> groups;
  BoundKeys bound_keys;
  for (py::handle partition_record : result) {
    py::object record = partition_record.attr("get")(kRuleKinds[kGroupedBand].name_value);
    if (record.is_none() || !truthy(record)) continue;
    py::object source = item(record, "source_column");
    py::object target = item(record, "target_column");
    Group& g = pair_slot(group_index, groups, source, target);
    py::object ranges = item(record, "ranges");
    // The flag comes from the first record of the pair that carries one; records of chunks without a
    // listed category carry none.
    if (g.is_integer < 0) {
      const int has = PyMapping_HasKeyString(record.ptr(), "is_integer");
      if (has) g.is_integer = truthy(item(record, "is_integer")) ? 1 : 0;
    }
    for (py::handle entry : ranges.attr("items")()) {
      py::object category = entry[py::int_(0)];
      py::object cat_at = g.category_index.attr("get")(category);
      if (cat_at.is_none()) {
        cat_at = py::int_(g.categories.size());
        g.category_index[category] = cat_at;
        g.categories.emplace_back();
        g.categories.back().key = category;
      }
      CategoryAcc& acc = g.categories[cat_at.cast<std::size_t>()];
      for (py::handle s : entry[py::int_(1)]) {
        py::object lo = s[c.k_min], hi = s[c.k_max];
        const std::int64_t n = to_int64(s[c.k_count]);
        const SpanKey key{bound_keys.of(lo.ptr()), bound_keys.of(hi.ptr())};
        auto [it, added] = acc.where.emplace(key, acc.spans.size());
        if (added) {
          acc.spans.push_back(SpanAcc{lo, hi, n});
        } else {
          acc.spans[it->second].count += n;
        }
      }
    }
  }

  py::list rules;
  for (Group& g : groups) {
    py::dict ranges;
    // A pair none of whose records carries the flag has no span either: its rule keeps no band.
    if (g.is_integer >= 0) {
      const TailSpans tails = tail_spans(self, g.target);
      for (CategoryAcc& acc : g.categories) {
        std::vector<kernel::Band> spans;
        spans.reserve(acc.spans.size());
        for (std::size_t i = 0; i < acc.spans.size(); ++i) {
          const auto at = static_cast<std::int32_t>(i);
          const double lo = to_real(acc.spans[i].lo), hi = to_real(acc.spans[i].hi);
          if (tails.holds(lo, hi)) continue;
          spans.push_back(kernel::Band{lo, hi, acc.spans[i].count, at, at});
        }
        py::list out = merged_range_items(
            std::move(spans), g.is_integer == 1,
            [&acc](std::int32_t i) { return acc.spans[static_cast<std::size_t>(i)].lo; },
            [&acc](std::int32_t i) { return acc.spans[static_cast<std::size_t>(i)].hi; });
        if (py::len(out) == 0) continue;  // a category without spans is not written
        ranges[acc.key] = out;
      }
    }
    rules.append(learnt_two_column_rule(c.grouped_band_rule, g.source, g.target, "ranges", ranges));
  }
  joint_miner_log_timed("Processing results for categorical-numeric range constraints: Complete, {}.");
  return rules;
}

}  // namespace

void register_joint_miner_grouped_builder(ClassBuilder& miner) {
  miner.def(
      "get_grouped_band_rules",
      {Param("result", Arg::any("the records the partition pass collected, each checked as it is read"))},
      &get_grouped_band_rules,
      "One learnt GroupedBandRule per (source, target) pair of the \"grouped_band_rule\" records, in "
      "order of first appearance: per category, the spans of all records added up by bounds (less the "
      "outer buckets of a target in `num_range_columns` that hold a discarded tail), joined where they "
      "lie within a tenth of the category's extent and kept when they hold more than 0.5 % of its rows.\n"
      "result: the partition records collected from every partition (other kinds are skipped).");
}

}  // namespace orvik::bind::batch::joint_miner
