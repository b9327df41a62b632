// Batch rule over a categorical source and a continuous target: the bands of target values that the
// training rows of each frequent category occupy, and payload rows of a stored category whose target
// lies outside all of that category's buffered bands.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bind/batch/band_items.hpp"
#include "bind/batch/constraint_utils.hpp"
#include "bind/batch/payload_column.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/batch/rule_memo.hpp"
#include "bind/batch/rule_modules.hpp"
#include "bind/batch/tail_buckets.hpp"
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

// A category qualifies when it holds at least this share of the source's non-null rows.
constexpr double kCategoryShare = 0.02;

using BandList = std::vector<std::pair<py::object, py::object>>;

// Per stored category its key and the buffered limits of its bands.
struct GroupLimits {
  std::vector<py::object> keys;
  std::vector<BandList> limits;
  bool any_band = false;
};

// Limits made from a rule's "ranges", with every object they were made from (held, so that no address
// is reused while the entry lives, and released with the rule).
struct Remembered {
  std::vector<py::object> sources;
  GroupLimits limits;
};

struct State {
  RuleMemo<Remembered> remembered;
  py::object k_min, k_max;  // the keys of a span's bounds, interned
};

// The bucket spans of one category, in order, with their bounds as the plain numbers a document holds.
struct CategorySpans {
  py::object category;
  std::vector<kernel::Band> spans;
  std::vector<std::pair<py::object, py::object>> bounds;
};

State& state() { return bind::module_state<State>(); }

void learn_constraints(py::object self, py::object source_column, py::object target_column,
                       py::object training_data, py::object total_rows) {
  py::object src = source_column.attr("name");
  py::object trg = target_column.attr("name");
  bind::assign_two_columns(self, src, trg);
  py::object content = self.attr("content");
  content[py::str("source_column")] = src;
  content[py::str("target_column")] = trg;

  py::object floor = py::float_(kCategoryShare) * source_column.attr("count");
  py::list categories;
  for (py::handle item : source_column.attr("value_counts").attr("items")()) {
    if (bind::compare_true(item[py::int_(1)], floor, Py_GE)) categories.append(item[py::int_(0)]);
  }
  if (py::len(categories) == 0) return;

  py::str bucket_col = py::str("{}_buckets").format(trg);
  py::object src_col = bind::spark_col(src), bucket = bind::spark_col(bucket_col);
  py::list subset, order;
  subset.append(bind::quoted_name(bucket_col));
  order.append(src_col);
  order.append(bucket);
  py::object counted = training_data.attr("where")(src_col.attr("isin")(categories))
                           .attr("groupBy")(src_col, bucket)
                           .attr("count")()
                           .attr("dropna")(py::arg("subset") = subset)
                           .attr("sort")(order)
                           .attr("toPandas")();
  py::object all_rows = py::slice(py::none(), py::none(), py::none());
  py::object values = counted.attr("iloc")[py::make_tuple(all_rows, 0)].attr("to_numpy")();
  py::list indexes = counted.attr("iloc")[py::make_tuple(all_rows, 1)].attr("tolist")();
  py::list counts = counted[py::str("count")].attr("tolist")();

  py::object splits = target_column.attr("splits");
  long long first = 0;
  long long pairs = static_cast<long long>(py::len(splits)) - 1;
  if (bind::truthy(target_column.attr("is_tails_discarded"))) {
    // The outermost buckets hold the discarded tails and are left out.
    auto [low_tail, high_tail] = tail_buckets(target_column, splits);
    if (low_tail) first = 1;
    if (high_tail) pairs -= 1;
  }

  py::dict where;  // category -> its position in per_category, in order of first appearance
  std::vector<CategorySpans> per_category;
  for (std::size_t r = 0; r < py::len(indexes); ++r) {
    const long long i = py::int_(indexes[r]).cast<long long>();
    // Indexes without a bucket pair (the tails above, and the index bucketing gives to invalid
    // values) are left out, as null indexes are.
    if (i < first || i >= pairs) continue;
    py::object category = values[py::int_(r)];
    if (!where.contains(category)) {
      where[category] = py::int_(per_category.size());
      per_category.push_back(CategorySpans{category, {}, {}});
    }
    CategorySpans& cs = per_category[where[category].cast<std::size_t>()];
    py::object lo = splits[py::int_(i)], hi = splits[py::int_(i + 1)];
    const auto at = static_cast<std::int32_t>(cs.spans.size());
    cs.spans.push_back(
        kernel::Band{bind::to_real(lo), bind::to_real(hi), py::int_(counts[r]).cast<std::int64_t>(), at, at});
    cs.bounds.emplace_back(get_primitive_value(lo), get_primitive_value(hi));
  }

  py::dict ranges;
  const bool is_integer = bind::truthy(target_column.attr("is_integer"));
  for (CategorySpans& cs : per_category) {
    const auto& bounds = cs.bounds;
    ranges[get_processed_key(cs.category)] = merged_range_items(
        std::move(cs.spans), is_integer,
        [&bounds](std::int32_t k) { return bounds[static_cast<std::size_t>(k)].first; },
        [&bounds](std::int32_t k) { return bounds[static_cast<std::size_t>(k)].second; });
  }
  content[py::str("ranges")] = ranges;
  self.attr("constraint_learned") = true;
}

GroupLimits make_group_limits(const py::object& rule, const py::object& ranges) {
  GroupLimits out;
  for (auto item : py::dict(ranges)) {
    out.keys.push_back(py::reinterpret_borrow<py::object>(item.first));
    auto& bands = out.limits.emplace_back();
    for (py::handle span : item.second) {
      // A stored band holds both limits: its form requires them.
      const auto [lo, hi] =
          limits_with_buffer(bind::to_real(bind::item(span, "min")), bind::to_real(bind::item(span, "max")));
      bands.push_back({py::float_(lo), py::float_(hi)});
    }
    out.any_band = out.any_band || !bands.empty();
  }
  return out;
}

// The objects the limits are made from, in order: the dict, each key and span list, each span with its
// "min" and "max". False when one is not a plain dict or list, whose contents a check cannot follow.
bool sources_of(PyObject* ranges, std::vector<PyObject*>& out) {
  out.clear();
  if (!PyDict_CheckExact(ranges)) return false;
  out.push_back(ranges);
  PyObject *key = nullptr, *spans = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(ranges, &pos, &key, &spans)) {
    if (!PyList_CheckExact(spans)) return false;
    out.push_back(key);
    out.push_back(spans);
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(spans); ++j) {
      PyObject* span = PyList_GET_ITEM(spans, j);
      if (!PyDict_CheckExact(span)) return false;
      // The span dict holds the bounds, so their addresses stay valid while it lives.
      std::optional<py::object> lo = dict_get(span, state().k_min);
      std::optional<py::object> hi = dict_get(span, state().k_max);
      if (!lo || !hi) return false;
      out.push_back(span);
      out.push_back(lo->ptr());
      out.push_back(hi->ptr());
    }
  }
  return true;
}

// The limits of a rule's ranges: made through the span helpers once, then kept while the dict, its span
// lists and their bounds stay the same objects, since a rule set checks many payloads with one rule.
// They are kept with the rule and go when it goes.
GroupLimits group_limits(const py::object& rule, const py::object& ranges) {
  std::vector<PyObject*> now;
  if (!sources_of(ranges.ptr(), now)) return make_group_limits(rule, ranges);
  auto& remembered = state().remembered;
  const Remembered* found = remembered.find(rule);
  if (found != nullptr && found->sources.size() == now.size()) {
    bool same = true;
    for (std::size_t i = 0; i < now.size() && same; ++i) same = found->sources[i].ptr() == now[i];
    if (same) return found->limits;
  }
  std::vector<py::object> held;
  held.reserve(now.size());
  for (PyObject* o : now) held.push_back(py::reinterpret_borrow<py::object>(o));
  GroupLimits made = make_group_limits(rule, ranges);
  // The helpers run Python code: remember the limits only when nothing they were made from changed.
  if (!sources_of(ranges.ptr(), now) || now.size() != held.size()) return made;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (held[i].ptr() != now[i]) return made;
  }
  remembered.remember(rule, Remembered{std::move(held), made});
  return made;
}

// The rule's checks: per stored category its text key and the union of its buffered bands.
void check_violations(py::object self, py::object payload, py::object result_df) {
  py::object ranges = bind::needed_content(self, "ranges");
  if (py::len(ranges) == 0) return;
  py::object columns = self.attr("columns");
  py::object source = bind::one_column(payload, columns[py::int_(0)], bind::rule_column_use("payload", self));
  const bool aligned = require_payload_index(result_df, source.attr("index"), self);

  const GroupLimits made = group_limits(self, ranges);
  const std::vector<py::object>& keys = made.keys;
  const std::vector<BandList>& limits = made.limits;
  const bool any_band = made.any_band;
  py::object target =
      any_band ? bind::one_column(payload, columns[py::int_(1)], bind::rule_column_use("payload", self))
               : py::none();
  py::object id = self.attr("id");
  py::object previous = bind::one_column(result_df, id, bind::rule_column_use("result table", self));

  // A row whose number matches two keys must be checked against both: the per-key form below does.
  std::optional<PendingCodes> codes =
      keys_share_a_number(keys) ? std::nullopt : pending_key_codes(source, keys);
  std::optional<RangeColumn> numbers;
  if (any_band) numbers = range_column(target);
  if (codes && (!any_band || numbers)) {
    kernel::GroupedIntervals groups;
    for (const auto& bands : limits) {
      std::vector<kernel::Interval> spans;
      for (const auto& [lo, hi] : bands) {
        spans.push_back({numbers->limit(bind::to_real(lo)), numbers->limit(bind::to_real(hi))});
      }
      groups.add_group(std::move(spans));
    }
    py::array_t<bool> marks = truth_array(codes->size());
    std::uint8_t* out = bytes_of(marks);
    std::optional<bind::Column<bool>> earlier = aligned_truth_values(previous, aligned);
    {
      // One stretch without the GIL for the codes and the scan: threads checking other payloads then
      // hand the GIL over once per check.
      py::gil_scoped_release release;
      const std::uint8_t* joined = earlier ? bytes_of(*earlier) : nullptr;
      const std::size_t n = codes->size();
      const std::uint8_t* missing = numbers ? numbers->missing() : nullptr;
      codes->visit([&](const auto& code) {
        if (numbers) {
          numbers->visit([&](auto x) { kernel::mark_outside_group(n, code, x, groups, joined, out); });
          if (missing != nullptr) kernel::mark_missing_in_group(n, code, groups.size(), missing, out);
        } else {
          kernel::mark_outside_group(n, code, std::span<const double>(), groups, joined, out);
        }
      });
    }
    if (earlier) {
      result_df[id] = marks;  // rows line up with the result table: already joined
      return;
    }
    result_df[id] = previous | truth_series(marks, source.attr("index"));
    return;
  }

  // Columns that only pandas compares exactly, and keys of one number: the operations themselves, per
  // category, on the rows that match it.
  py::object texts, present;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    py::object conditions;
    if (std::optional<PendingCodes> own = pending_key_codes(source, {keys[k]})) {
      py::array_t<bool> matches = truth_array(own->size());
      std::uint8_t* out = bytes_of(matches);
      own->visit([&](const auto& code) {
        for (std::size_t i = 0; i < own->size(); ++i) out[i] = static_cast<std::uint8_t>(code(i) >= 0);
      });
      conditions = truth_series(matches, source.attr("index"));
    } else {
      if (!texts) {
        texts = source.attr("astype")(builtin_type(PyUnicode_Type));
        // A missing value is of no category, whatever its text.
        present = ~cached_attr("pandas", "isna")(source);
      }
      // pandas' own columns (Sparse) answer in their own type; the rule's column holds NumPy truth values.
      conditions = plain_inside(texts.attr("__eq__")(keys[k]) & present, source);
    }
    for (const auto& [lo, hi] : limits[k]) {
      py::object inside = between_numbers(target, lo, hi, [&] {
        return "Target column " + std::string(py::str(py::repr(columns[py::int_(1)]))) +
               " of the grouped band rule (source column " +
               std::string(py::str(py::repr(columns[py::int_(0)]))) + ")";
      });
      conditions = conditions & ~inside;
    }
    result_df[id] = py::object(result_df[id]) | conditions;
  }
}

}  // namespace

void register_grouped_band_rule(py::module_& m) {
  load_constraint_utils();
  state().k_min = interned("min");
  state().k_max = interned("max");
  py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  py::module_::import("orvik_dralk_utils.drift.batch.constraints.bounded_span");
  py::module_::import("orvik_dralk_utils.drift.batch.constraints.column");

  // The class keeps a reference to its layout.
  static const RuleLayout layout{
      .kind = kRuleKinds[kGroupedBand],
      .doc =
          "Bands of a continuous target column per frequent category of a source column (content "
          "\"source_column\", \"target_column\", \"ranges\": category key -> Range items); payload "
          "rows of a stored category whose target lies outside all its buffered bands are "
          "violations.",
      .init_doc = kNewTwoColumnRuleDoc,
      .fields = two_column_fields(),
      .columns_from_fields = true,
      .to_json_doc =
          "The serialised rule; \"columns\" is [source_column, target_column], the rule's own "
          "column in the place of one that is None.",
      .from_json_doc = kFromJsonTwoColumnDoc};
  define_rule_class(m, rule_members_of(kGroupedBand), layout)
      .def("learn_constraints",
           {Param("source_column", Arg::instance(kColumnStatistics)),
            Param("target_column", Arg::instance(kColumnStatistics)),
            Param("training_data", Arg::spark_frame()), Param("total_rows", Arg::any("not read"))},
           &learn_constraints,
           "Counts the training rows per frequent source category and target bucket (one Spark job) and "
           "merges each category's buckets into bands.\n"
           "source_column: the categorical source's DataColumn, with its `value_counts` and `count`.\n"
           "target_column: the continuous target's DataColumn, with its bucket `splits`.\n"
           "training_data: the bucketed Spark frame, holding the source and \"<target>_buckets\".\n"
           "total_rows: not used.")
      .def(
          "_check_violations",
          {Param("payload", Arg::pandas_frame()), Param("result_df", Arg::pandas_frame())}, &check_violations,
          "Marks the payload rows of a stored category whose target lies outside all of its buffered bands. "
          "A source value is of the category whose key is its text and, for a number (not a truth value), of "
          "every category whose key is the text of an equal number (\"31\" takes 31.0). A missing source "
          "value (None, NaN, pd.NA, pd.NaT) is of no category: the keys \"None\", \"nan\", \"<NA>\" and "
          "\"NaT\" take those texts only.\n"
          "payload: pandas frame holding the source and target columns.\n"
          "result_df: pandas frame on the payload's index (another index raises ValueError, naming both); it "
          "must already hold a False column named by the rule's id (KeyError without it), into which the "
          "marks "
          "are OR-ed.");
}

}  // namespace orvik::bind::batch
