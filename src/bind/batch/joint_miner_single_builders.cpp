// Category-share rules from the column statistics, and value-band rules from the partitions' bucket
// counts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "bind/batch/joint_miner.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::batch::joint_miner {

namespace {

// A rule from its no-argument constructor, named by `columns`, with the id that follows from its name
// and columns.
py::object new_rule(const py::object& cls, py::list columns) {
  py::object rule = cls();
  rule.attr("columns") = columns;
  rule.attr("generate_id")();
  return rule;
}

py::list get_label_share_rule(py::object self, py::object categorical_columns) {
  const State& c = state();
  py::list rules;
  joint_miner_log_timed("Adding categorical distribution constraints: Start, {}.");
  for (py::handle column : categorical_columns) {
    py::object name = column.attr("name");
    joint_miner_log("info", py::str("Processing constraint for column: {}").format(name));
    py::dict counts(column.attr("value_counts").attr("to_dict")());
    // A share of no categories would flag every row of every payload, as the value-band builder leaves
    // a column without counts out.
    if (counts.empty()) {
      joint_miner_log("info", py::str("Column {} has no values: no rule.").format(name));
      continue;
    }
    py::list columns;
    columns.append(name);
    py::object rule = new_rule(c.label_share_rule, columns);
    py::dict shares;
    for (auto item : counts) shares[c.get_processed_key(item.first)] = item.second;
    rule.attr("content")[py::str("frequency_distribution")] = shares;
    rule.attr("constraint_learned") = true;
    rules.append(rule);
  }
  joint_miner_log_timed("Adding categorical distribution constraints: Complete, {}.");
  return rules;
}

// Bucket index of a value-band row: the number truncated to an integer. Values that no integer
// truncates to (NaN, infinities) have no bucket.
bool bucket_index(py::handle value, long long& index) {
  if (PyFloat_Check(value.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(value.ptr()))) return false;
  const py::object as_int = owned(PyNumber_Long(value.ptr()));
  // Of an int this sets no error; a value beyond 64 bits only sets `overflow`.
  int overflow = 0;
  index = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
  return overflow == 0;
}

py::list get_value_band_rules(py::object self, py::object result, py::object buckets) {
  const State& c = state();
  joint_miner_log_timed("Processing results for numeric range constraints: Start, {}.");

  // Bucket column name -> bucket index -> summed rows, merged in the order the records come.
  py::dict by_column;  // name -> position in `tables`
  std::vector<std::map<long long, py::object>> tables;
  py::str counts_key("counts");
  for (py::handle record : result) {
    py::object text = record.attr("get")(kRuleKinds[kValueBand].name_value);
    if (text.is_none() || !truthy(text)) continue;
    for (py::handle row : c.json_loads(text)) {
      py::object name;
      for (py::handle field : row) {
        if (!py::reinterpret_borrow<py::object>(field).equal(counts_key)) {
          name = py::reinterpret_borrow<py::object>(field);
          break;
        }
      }
      if (!name) raise(PyExc_KeyError, "a value-band row names no bucket column");
      py::object count = row[counts_key];
      py::object slot = by_column.attr("get")(name);
      if (slot.is_none()) {
        slot = py::int_(tables.size());
        by_column[name] = slot;
        tables.emplace_back();
      }
      long long index = 0;
      // Indexes without a bucket (invalid values) are left out below; unreadable ones here.
      if (!bucket_index(row[name], index)) continue;
      auto& table = tables[slot.cast<std::size_t>()];
      auto it = table.find(index);
      if (it == table.end()) {
        table.emplace(index, count);
      } else {
        it->second = it->second + count;
      }
    }
  }

  // Column name -> lower edge -> rows, in ascending bucket order; built whole before any rule.
  std::vector<std::pair<py::object, py::dict>> bands;
  for (py::handle item : buckets.attr("items")()) {
    py::object name = item[py::int_(0)];
    py::object bucket_list = item[py::int_(1)];
    py::object slot = by_column.attr("get")(py::str("{}_buckets").format(name));
    if (slot.is_none()) continue;  // no partition counted this column: no rule
    const auto pairs = static_cast<long long>(py::len(bucket_list));
    py::dict table;
    for (const auto& [index, count] : tables[slot.cast<std::size_t>()]) {
      if (index < 0 || index >= pairs) continue;  // the index bucketing gives invalid values
      table[c.get_primitive_value(bucket_list[py::int_(index)][py::int_(0)])] = count;
    }
    if (py::len(table) == 0) continue;
    bands.emplace_back(name, table);
  }

  py::list rules;
  for (auto& [name, table] : bands) {
    joint_miner_log("info", py::str("Processing constraint for column: {}").format(name));
    py::list columns;
    columns.append(name);
    py::object rule = new_rule(c.value_band_rule, columns);
    rule.attr("content")[py::str("ranges")] = table;
    rule.attr("constraint_learned") = true;
    rules.append(rule);
  }
  joint_miner_log_timed("Processing results for numeric range constraints: Complete, {}.");
  return rules;
}

}  // namespace

void register_joint_miner_single_builders(ClassBuilder& miner) {
  miner.def("get_label_share_rule",
            {Param("categorical_columns",
                   Arg::any("the categorical columns' DataColumn objects, each read by its name and "
                            "value_counts"))},
            &get_label_share_rule,
            "One learnt LabelShareRule per column statistics object (name, value_counts), in order: the "
            "share of each category under its processed key. A column without counted values (every value "
            "missing) gets no rule.\n"
            "categorical_columns: DataColumn objects of the categorical columns, with their value_counts.");
  miner.def(
      "get_value_band_rules",
      {Param("result", Arg::any("the records the partition pass collected, each checked as it is read")),
       Param("buckets", Arg::any("the bucket edges the learner made, by column"))},
      &get_value_band_rules,
      "One learnt ValueBandRule per key of `buckets` whose bucket column the partition records count: "
      "rows per bucket summed over all records, keyed by the bucket's lower edge as a plain number, "
      "in ascending bucket order. Indexes without a bucket are left out.\n"
      "result: the partition records collected from every partition (other kinds are skipped).\n"
      "buckets: mapping from each bucketized column's name to its (lower, upper) bucket edges by bucket "
      "index.");
}

}  // namespace orvik::bind::batch::joint_miner
