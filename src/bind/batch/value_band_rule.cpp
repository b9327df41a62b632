// Batch rule on one continuous column: training rows per bucket, and payload values that fall in
// none of the buffered bands rebuilt from those buckets.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bind/batch/constraint_utils.hpp"
#include "bind/batch/payload_column.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/batch/rule_memo.hpp"
#include "bind/batch/rule_modules.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"
#include "bind/rule_state.hpp"
#include "bind/spark_column.hpp"
#include "core/batch/spans.hpp"

namespace orvik::bind::batch {

namespace kernel = orvik::batch;

namespace {

using LimitList = std::vector<std::pair<py::object, py::object>>;

// The buffered band limits of a rule's "ranges" dict, with the address of the dict and the keys and
// counts they were made from (held, so no other object takes their addresses while the entry lives).
struct BandLimits {
  PyObject* ranges = nullptr;
  std::vector<py::object> items;
  LimitList limits;
};

struct State {
  py::object range;
  py::object merge_ranges;
  py::object sorted;           // builtins.sorted
  py::object np_min, np_diff;  // numpy.min, numpy.diff
  RuleMemo<BandLimits> band_limits;
};

State& state() { return bind::module_state<State>(); }

void learn_constraints(py::object self, py::object column, py::object training_data) {
  const State& c = state();
  py::object name = column.attr("name");
  py::str bucket_col = py::str("{}_buckets").format(name);
  bind::require_columns(training_data, py::make_tuple(bucket_col),
                        {"training data", "the bucket column the rule counts", bind::NameMatch::spark});
  py::list columns;
  columns.append(name);
  self.attr("columns") = columns;
  self.attr("generate_id")();

  py::object bucket = bind::spark_col(bucket_col);
  py::list subset;
  subset.append(bind::quoted_name(bucket_col));
  py::object counted = training_data.attr("groupBy")(bucket)
                           .attr("count")()
                           .attr("dropna")(py::arg("subset") = subset)
                           .attr("sort")(bucket)
                           .attr("toPandas")();
  py::list indexes =
      counted.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)].attr("tolist")();
  py::list counts = counted[py::str("count")].attr("tolist")();

  py::object splits = column.attr("splits");
  const auto pairs = static_cast<long long>(py::len(splits)) - 1;
  py::list spans;
  for (std::size_t r = 0; r < py::len(indexes); ++r) {
    const long long i = py::int_(indexes[r]).cast<long long>();
    // The index one past the last bucket holds the values that bucketing found invalid: no band.
    if (i < 0 || i >= pairs) continue;
    py::tuple bounds = py::make_tuple(splits[py::int_(i)], splits[py::int_(i + 1)]);
    spans.append(c.range(py::arg("bounds") = bounds, py::arg("count") = py::int_(counts[r])));
  }
  if (py::len(spans) == 0) return;  // no row has a bucket: nothing learnt

  py::dict ranges;
  for (py::handle span : spans) ranges[get_primitive_value(span.attr("min"))] = span.attr("count");
  self.attr("content")[py::str("ranges")] = ranges;
  self.attr("constraint_learned") = true;
}

// Stored keys as numbers. Keys read back from a document are texts, read as integers when all of them
// are integer texts and as reals otherwise; keys that are numbers already stay as they are.
py::list converted_keys(const py::list& keys, py::handle convert) {
  py::list out;
  for (py::handle k : keys) {
    out.append(PyUnicode_Check(k.ptr()) ? convert(k) : py::reinterpret_borrow<py::object>(k));
  }
  return out;
}

// The edges as numbers: integers when every text is an integer's, reals otherwise. A stored document's
// edges are numbers or their texts, distinct as numbers (their form holds them so).
py::list numeric_keys(const py::list& keys) {
  try {
    return converted_keys(keys, builtin_type(PyLong_Type));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
  }
  return converted_keys(keys, builtin_type(PyFloat_Type));
}

// The keys and counts of a "ranges" dict, in order.
std::vector<py::object> items_of(const py::object& ranges) {
  std::vector<py::object> items;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(ranges.ptr(), &pos, &key, &value)) {
    items.push_back(py::reinterpret_borrow<py::object>(key));
    items.push_back(py::reinterpret_borrow<py::object>(value));
  }
  return items;
}

bool same_items(const py::object& ranges, const std::vector<py::object>& items) {
  if (static_cast<std::size_t>(PyDict_GET_SIZE(ranges.ptr())) * 2 != items.size()) return false;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  std::size_t i = 0;
  while (PyDict_Next(ranges.ptr(), &pos, &key, &value)) {
    if (key != items[i].ptr() || value != items[i + 1].ptr()) return false;
    i += 2;
  }
  return true;
}

LimitList make_limits(const py::object& rule, const py::object& ranges) {
  const State& c = state();
  py::list raw_keys, counts;
  for (py::handle item : ranges.attr("items")()) {
    raw_keys.append(item[py::int_(0)]);
    counts.append(item[py::int_(1)]);
  }
  // A band's width is the narrowest gap between two edges: with fewer than two there is none.
  if (py::len(raw_keys) < 2) {
    raise(PyExc_ValueError,
          "The " + bind::rule_label(rule) + " holds " + std::to_string(py::len(raw_keys)) + " bucket edge" +
              (py::len(raw_keys) == 1 ? "" : "s") +
              " under content key \"ranges\"; its check needs at least two, as the narrowest gap "
              "between them is the width of its bands. Learn the rule again, or load a document whose "
              "\"ranges\" holds two edges or more.");
  }
  py::list keys = numeric_keys(raw_keys);

  // The step is the narrowest gap between neighbouring keys, taken in ascending order so that keys
  // stored out of order never give empty or inverted bands.
  py::object ascending = c.sorted(keys);
  py::object step = c.np_min(c.np_diff(ascending));

  py::list spans;
  for (std::size_t i = 0; i < py::len(keys); ++i) {
    py::object key = keys[i];
    spans.append(c.range(py::arg("bounds") = py::make_tuple(key, key + step), py::arg("count") = counts[i]));
  }
  py::list merged = c.merge_ranges(spans, py::arg("discard") = true);
  LimitList limits;
  for (py::handle span : merged) {
    const auto [lo, hi] =
        limits_with_buffer(bind::to_real(span.attr("min")), bind::to_real(span.attr("max")));
    limits.push_back({py::float_(lo), py::float_(hi)});
  }
  return limits;
}

// The band limits of a rule's ranges: made through the span helpers once, then kept with the rule
// until its dict or the dict's keys or counts change, since a rule set checks many payloads with the
// same rules.
LimitList band_limits(const py::object& rule, const py::object& ranges) {
  if (!PyDict_CheckExact(ranges.ptr())) return make_limits(rule, ranges);
  auto& remembered = state().band_limits;
  const BandLimits* found = remembered.find(rule);
  if (found != nullptr && found->ranges == ranges.ptr() && same_items(ranges, found->items))
    return found->limits;
  std::vector<py::object> items = items_of(ranges);
  LimitList limits = make_limits(rule, ranges);
  // The helpers run Python code: remember the limits only when the keys and counts did not change.
  if (!same_items(ranges, items)) return limits;
  remembered.remember(rule, BandLimits{ranges.ptr(), std::move(items), limits});
  return limits;
}

void check_violations(py::object self, py::object payload, py::object result_df) {
  py::object ranges = bind::needed_content(self, "ranges");
  const LimitList limits = band_limits(self, ranges);

  py::object id = self.attr("id");
  if (!limits.empty()) {
    py::object previous = bind::one_column(result_df, id, bind::rule_column_use("result table", self));
    py::object values =
        bind::one_column(payload, self.attr("columns")[py::int_(0)], bind::rule_column_use("payload", self));
    const bool aligned = require_payload_index(result_df, values.attr("index"), self);
    std::optional<RangeColumn> numbers = range_column(values);
    if (numbers) {
      std::vector<kernel::Interval> bands;
      for (const auto& [lo, hi] : limits) {
        bands.push_back({numbers->limit(bind::to_real(lo)), numbers->limit(bind::to_real(hi))});
      }
      py::array_t<bool> marks = truth_array(numbers->size());
      std::uint8_t* out = bytes_of(marks);
      std::optional<bind::Column<bool>> earlier = aligned_truth_values(previous, aligned);
      const std::uint8_t* missing = numbers->missing();
      {
        py::gil_scoped_release release;
        std::vector<kernel::Interval> u = kernel::interval_union(std::move(bands));
        const std::size_t n = numbers->size();
        if (earlier && missing == nullptr) {
          numbers->visit([&](auto x) { kernel::mark_outside(x, u, bytes_of(*earlier), out); });
        } else {
          numbers->visit([&](auto x) { kernel::mark_inside(x, u, out); });
          if (missing != nullptr) kernel::clear_missing(missing, n, out);
          if (earlier) kernel::or_then_negate(bytes_of(*earlier), out, n);
        }
      }
      if (earlier) {
        result_df[id] = marks;  // rows line up with the result table: already joined and negated
        return;
      }
      result_df[id] = previous | truth_series(marks, values.attr("index"));
    } else {
      // Values that only pandas compares exactly (half precision, pandas' own types, mixed objects); a
      // missing value is in no band there either.
      py::object column = self.attr("columns")[py::int_(0)];
      for (const auto& [lo, hi] : limits) {
        py::object inside = between_numbers(values, lo, hi, [&] {
          return "Column " + std::string(py::str(py::repr(column))) + " of the value band rule";
        });
        result_df[id] = py::object(result_df[id]) | inside;
      }
    }
  }
  result_df[id] = ~result_df[id];
}

}  // namespace

void register_value_band_rule(py::module_& m) {
  load_constraint_utils();
  py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  py::module_ spans = py::module_::import("orvik_dralk_utils.drift.batch.constraints.bounded_span");
  py::module_::import("orvik_dralk_utils.drift.batch.constraints.column");
  State& c = state();
  c.range = spans.attr("Range");
  c.merge_ranges = spans.attr("merge_ranges");
  c.sorted = py::module_::import("builtins").attr("sorted");
  py::module_ numpy = py::module_::import("numpy");
  c.np_min = numpy.attr("min");
  c.np_diff = numpy.attr("diff");

  // The class keeps a reference to its layout.
  static const RuleLayout layout{
      .kind = kRuleKinds[kValueBand],
      .doc =
          "Training rows per bucket of one continuous column (content \"ranges\": lower bucket "
          "edge -> rows); payload values outside every buffered band are violations.",
      .init_doc = kNewRuleDoc,
      .fields = {},
      .to_json_doc = kToJsonDoc,
      .from_json_doc = kFromJsonDoc};
  define_rule_class(m, rule_members_of(kValueBand), layout)
      .def("learn_constraints",
           {Param("column", Arg::instance(kColumnStatistics)), Param("training_data", Arg::spark_frame())},
           &learn_constraints,
           "Counts the training rows per bucket of one continuous column (one Spark job).\n"
           "column: the column's DataColumn, with its bucket `splits`.\n"
           "training_data: the bucketed Spark frame, holding the bucket index column \"<name>_buckets\".")
      .def(
          "_check_violations",
          {Param("payload", Arg::pandas_frame()), Param("result_df", Arg::pandas_frame())}, &check_violations,
          "Marks the payload rows whose value lies in none of the buffered bands.\n"
          "payload: pandas frame holding the rule's column.\n"
          "result_df: pandas frame on the payload's index (another index raises ValueError, naming both); it "
          "must already hold a False column named by the rule's id (KeyError without it), which the check "
          "sets "
          "to True on the marked rows.");
}

}  // namespace orvik::bind::batch
