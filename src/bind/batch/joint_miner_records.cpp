// Writing a partition's records from its added-up counts: the value-band JSON texts, the grouped-band
// span lists and the pair count mappings, in the form the builders read.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bind/batch/joint_miner.hpp"
#include "bind/batch/joint_miner_partition.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::batch::joint_miner {

namespace {

// Formats a number as JSON text. Integral values under 1e15 in magnitude print without an
// exponent: 3.0 gives "3" when as_int is set and "3.0" otherwise, so integer columns keep integer
// keys. Infinities become 1e999 or -1e999, which overflow a double when read back and so load as
// infinity. Other values use 17 significant digits, enough to read back the same double: 0.1 gives
// 0.10000000000000001.
std::string number_text(double d, bool as_int) {
  char buf[64];
  if (std::trunc(d) == d && std::fabs(d) < 1e15) {
    std::snprintf(buf, sizeof buf, as_int ? "%.0f" : "%.1f", d);
  } else if (std::isinf(d)) {
    return d > 0 ? "1e999" : "-1e999";
  } else {
    std::snprintf(buf, sizeof buf, "%.17g", d);
  }
  return buf;
}

// Writes the bucket column's counts as a JSON array of {name: index, "counts": rows}. Positions
// with no rows are skipped, and the odd values, which the map holds in ascending order, are merged
// in so the whole array ascends. Example: counts [0,4,2] and odd {-1.5: 1, 1.5: 3} give entries
// -1.5, 1, 1.5, 2; odd values above the last filled position come from the tail loop.
py::str value_band_text(const ValueBand& vb, const BucketField& f) {
  std::string out = "[";
  bool first = true;
  auto write = [&](const std::string& index, std::int64_t count) {
    if (!first) out += ',';
    first = false;
    out += '{';
    out += vb.key_json;
    out += ':';
    out += index;
    out += ",\"counts\":";
    out += std::to_string(count);
    out += '}';
  };
  auto odd = f.odd.begin();
  for (std::size_t i = 0; i < f.counts.size(); ++i) {
    if (f.counts[i] == 0) continue;
    for (; odd != f.odd.end() && odd->first < static_cast<double>(i); ++odd)
      write(number_text(odd->first, f.all_int), odd->second);
    write(number_text(static_cast<double>(i), f.all_int), f.counts[i]);
  }
  for (; odd != f.odd.end(); ++odd) write(number_text(odd->first, f.all_int), odd->second);
  out += ']';
  return py::str(out);
}

// Small counts are many (tens of thousands per record), so each count object up to the chunk size is
// made once per process and shared.
class CountObjects {
 public:
  // Returns a new reference that the caller owns. Values from 0 to kChunkRows are made on first
  // use and kept in made_, and each call adds a reference to the kept object. Other values, such
  // as a partition total above the chunk size, get a fresh object on every call.
  PyObject* get(std::int64_t n) {
    if (n < 0 || n > static_cast<std::int64_t>(kChunkRows)) return PyLong_FromLongLong(n);
    auto& slot = made_[static_cast<std::size_t>(n)];
    if (!slot) slot = owned(PyLong_FromLongLong(n));
    return slot.inc_ref().ptr();
  }

 private:
  std::vector<py::object> made_ = std::vector<py::object>(kChunkRows + 1);
};

CountObjects& count_objects() { return module_state<CountObjects>(); }

// Sets d[key] = value, taking the reference to `value`.
void set_item(PyObject* d, PyObject* key, PyObject* value) {
  // PyDict_SetItem takes its own references, so holding value here releases the caller's reference
  // both on success and when checked raises.
  py::object held = owned(value);
  checked(PyDict_SetItem(d, key, held.ptr()));
}

// The to_json() mapping of a bucket's span holding `count` rows: a copy of the bucket's template
// {"min", "max", "count"}, which copies the three entries at once.
PyObject* new_span(PyObject* bucket_template, std::int64_t count) {
  // The copy leaves the template untouched for the next category. Only the count entry is
  // replaced, and release hands the span's reference to the caller.
  py::object span = owned(PyDict_Copy(bucket_template));
  set_item(span.ptr(), state().k_count.ptr(), count_objects().get(count));
  return span.release().ptr();
}

void grouped_record(const CatField& cat, const Target& t, py::list& result) {
  const auto nb = t.span_templates.size();
  py::dict record, ranges;
  record["source_column"] = cat.name;
  for (std::int32_t k : t.order) {
    const std::int64_t* row = t.counts.data() + static_cast<std::size_t>(k) * nb;
    Py_ssize_t filled = 0;
    // The list is sized to the filled buckets first, because PyList_New leaves every slot empty
    // and PyList_SET_ITEM must fill each one: a row [0,3,0,5] gives two spans, for buckets 1 and
    // 3.
    for (std::size_t i = 0; i < nb; ++i) filled += row[i] > 0;
    py::object spans = owned(PyList_New(filled));
    Py_ssize_t at = 0;
    for (std::size_t i = 0; i < nb; ++i) {
      if (row[i] == 0) continue;
      PyList_SET_ITEM(spans.ptr(), at++, new_span(t.span_templates[i].ptr(), row[i]));
    }
    checked(PyDict_SetItem(ranges.ptr(), cat.keys[static_cast<std::size_t>(k)].ptr(), spans.ptr()));
  }
  record["ranges"] = ranges;
  record["target_column"] = t.name;
  // is_integer is left out when no chunk held a listed category.
  if (t.is_integer >= 0) record["is_integer"] = py::bool_(t.is_integer == 1);
  py::dict wrapped;
  wrapped[kRuleKinds[kGroupedBand].name_value] = record;
  result.append(wrapped);
}

// Every id of the field, ascending by value (Python's ordering).
void rank(InternField& f) {
  // An index whose size matches the last ranking is not sorted again, so a field shared by several
  // pairs is ranked once. Ids are ordered by their values: values ["b","a","c"] give ascending
  // [1,0,2] and rank [1,0,2].
  if (f.rank.size() == static_cast<std::size_t>(f.index.size())) return;
  const auto size = static_cast<std::size_t>(f.index.size());
  py::list values;
  for (std::size_t id = 0; id < size; ++id) values.append(f.index.value_of(static_cast<std::int32_t>(id)));
  py::list order = state().sorted(py::module_::import("builtins").attr("range")(size),
                                  py::arg("key") = values.attr("__getitem__"));
  f.ascending.clear();
  f.rank.assign(size, -1);
  for (py::handle i : order) {
    const auto id = i.cast<std::int32_t>();
    f.rank[static_cast<std::size_t>(id)] = static_cast<std::int32_t>(f.ascending.size());
    f.ascending.push_back(id);
  }
}

// Values of one field with rows, ascending, with their counts.
py::dict value_counts(const InternField& f, const std::vector<std::int64_t>& counts) {
  py::dict out;
  for (std::int32_t id : f.ascending) {
    const auto at = static_cast<std::size_t>(id);
    // Ids past the end of counts count as zero and, like other zero counts, are left out.
    const std::int64_t n = at < counts.size() ? counts[at] : 0;
    if (n > 0) set_item(out.ptr(), f.index.value_ptr(id), count_objects().get(n));
  }
  return out;
}

void pair_record(Plan& plan, const PairSpec& p, py::list& result) {
  InternField& src = plan.interns[p.source_field];
  InternField& trg = plan.interns[p.target_field];
  rank(src);
  rank(trg);
  const ::orvik::batch::PairTotals& totals = p.totals;
  const std::vector<std::int64_t>& source_counts = totals.source_counts();
  py::dict joint;
  std::vector<std::int32_t> targets;
  for (std::int32_t s : src.ascending) {
    // Source values without rows get no inner mapping.
    if (static_cast<std::size_t>(s) >= source_counts.size() ||
        source_counts[static_cast<std::size_t>(s)] == 0)
      continue;
    const auto met = totals.targets_of(s);
    targets.assign(met.begin(), met.end());
    // Most frequent target first; equal counts in ascending order of value.
    std::sort(targets.begin(), targets.end(), [&](std::int32_t a, std::int32_t b) {
      // With joint counts a:3, b:5, c:3 and a ranked before c, the inner mapping's order is b, a,
      // c.
      const std::int64_t ca = totals.joint(s, a), cb = totals.joint(s, b);
      if (ca != cb) return ca > cb;
      return trg.rank[static_cast<std::size_t>(a)] < trg.rank[static_cast<std::size_t>(b)];
    });
    py::dict inner;
    for (std::int32_t t : targets)
      set_item(inner.ptr(), trg.index.value_ptr(t), count_objects().get(totals.joint(s, t)));
    checked(PyDict_SetItem(joint.ptr(), src.index.value_ptr(s), inner.ptr()));
  }
  py::dict record;
  record["source_column"] = p.source;
  record["target_column"] = p.target;
  record["src_unique_counts"] = value_counts(src, source_counts);
  record["trgt_unique_counts"] = value_counts(trg, totals.target_counts());
  record["actual_joint_counts"] = joint;
  // row_count is taken from p.rows, which counts rows with nulls too, not from the summed counts.
  record["row_count"] = py::int_(p.rows);
  py::dict wrapped;
  wrapped[kRuleKinds[kPairCooccurrence].name_value] = record;
  result.append(wrapped);
}

}  // namespace

void write_records(Plan& plan, py::list& result) {
  for (const ValueBand& vb : plan.value_bands) {
    py::dict record;
    record[kRuleKinds[kValueBand].name_value] = value_band_text(vb, plan.buckets[vb.bucket_field]);
    result.append(record);
  }
  // Only targets whose bucket column is one of the miner's bucket columns get a grouped-band
  // record.
  for (const CatField& cat : plan.cats)
    for (const Target& t : cat.targets)
      if (t.listed) grouped_record(cat, t, result);
  for (const PairSpec& p : plan.pairs) pair_record(plan, p, result);
}

}  // namespace orvik::bind::batch::joint_miner
