// Batch rule over a categorical source and a continuous target: the bands of target values that the
// training rows of each frequent category occupy, and payload rows of a stored category whose target
// lies outside all of that category's buffered bands.
#include <cstdint>
#include <utility>
#include <vector>

#include "bind/batch/payload_column.hpp"
#include "bind/batch/rule_memo.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"
#include "bind/spark_column.hpp"
#include "core/batch/spans.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;
namespace kernel = orvik::batch;
namespace column = orvik::bind::batch;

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
  bind::RuleClass rule;
  py::object range;
  py::object merge_ranges;
  py::object get_limits_with_buffer;
  py::object get_processed_key;
  column::RuleMemo<Remembered> remembered;
};

State& ctx() { return bind::module_state<State>(); }

void init(py::object self) {
  const State& c = ctx();
  bind::start_rule(self, c.rule);
  self.attr("source_column") = py::none();
  self.attr("target_column") = py::none();
  self.attr("content") = py::dict();
}

// Whether the first and the last bucket of a column whose tails were discarded hold a tail. The splits
// of such a column run between its two tail statistics, and the column's own minimum (maximum) is
// put in front (at the end) only where it lies beyond them; where it does not, the outer bucket is a
// bucket of ordinary values. A tail bucket is therefore one lying wholly beyond its tail statistic.
// A column that carries no tail statistics has both tails taken as cut off.
std::pair<bool, bool> tail_buckets(py::handle target_column, py::handle splits) {
  py::object tails = py::getattr(target_column, "tail_thresholds", py::none());
  const std::size_t edges = py::len(splits);
  if (tails.is_none() || py::len(tails) != 2 || edges < 3) return {true, true};
  py::list statistics = tails.attr("values")();
  auto beyond = [](py::handle edge, py::handle statistic, int op) {
    PyObject* r = PyObject_RichCompare(edge.ptr(), statistic.ptr(), op);
    if (r == nullptr) throw py::error_already_set();
    return bind::truthy(py::reinterpret_steal<py::object>(r));
  };
  return {beyond(splits[py::int_(1)], statistics[0], Py_LE),
          beyond(splits[py::int_(edges - 2)], statistics[1], Py_GE)};
}

void learn_constraints(py::object self, py::object source_column, py::object target_column,
                       py::object training_data, py::object total_rows) {
  const State& c = ctx();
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

  py::dict per_category;  // category -> its spans, in order of first appearance
  for (std::size_t r = 0; r < py::len(indexes); ++r) {
    const long long i = py::int_(indexes[r]).cast<long long>();
    // Indexes without a bucket pair (the tails above, and the index bucketing gives to invalid
    // values) are left out, as null indexes are.
    if (i < first || i >= pairs) continue;
    py::object category = values[py::int_(r)];
    py::object bounds = py::make_tuple(splits[py::int_(i)], splits[py::int_(i + 1)]);
    py::object span = c.range(py::arg("bounds") = bounds, py::arg("count") = py::int_(counts[r]));
    if (!per_category.contains(category)) per_category[category] = py::list();
    per_category[category].cast<py::list>().append(span);
  }

  py::dict ranges;
  py::object is_integer = target_column.attr("is_integer");
  for (auto item : per_category) {
    py::list merged =
        c.merge_ranges(item.second, py::arg("is_integer") = is_integer, py::arg("discard") = true);
    py::list items;
    for (py::handle span : merged) items.append(span.attr("to_json")());
    ranges[c.get_processed_key(item.first)] = items;
  }
  content[py::str("ranges")] = ranges;
  self.attr("constraint_learned") = true;
}

GroupLimits make_group_limits(const py::object& ranges) {
  const State& c = ctx();
  GroupLimits out;
  for (auto item : py::dict(ranges)) {
    out.keys.push_back(py::reinterpret_borrow<py::object>(item.first));
    auto& bands = out.limits.emplace_back();
    for (py::handle span : item.second) {
      bands.push_back(
          bind::unpack_pair(c.get_limits_with_buffer(span[py::str("min")], span[py::str("max")])));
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
      PyObject* lo = PyDict_GetItemString(span, "min");
      PyObject* hi = PyDict_GetItemString(span, "max");
      if (lo == nullptr || hi == nullptr) return false;
      out.push_back(span);
      out.push_back(lo);
      out.push_back(hi);
    }
  }
  return true;
}

// The limits of a rule's ranges: made through the span helpers once, then kept while the dict, its span
// lists and their bounds stay the same objects, since a rule set checks many payloads with one rule.
// They are kept with the rule and go when it goes.
GroupLimits group_limits(const py::object& rule, const py::object& ranges) {
  std::vector<PyObject*> now;
  if (!sources_of(ranges.ptr(), now)) return make_group_limits(ranges);
  auto& remembered = ctx().remembered;
  const Remembered* found = remembered.find(rule);
  if (found != nullptr && found->sources.size() == now.size()) {
    bool same = true;
    for (std::size_t i = 0; i < now.size() && same; ++i) same = found->sources[i].ptr() == now[i];
    if (same) return found->limits;
  }
  std::vector<py::object> held;
  held.reserve(now.size());
  for (PyObject* o : now) held.push_back(py::reinterpret_borrow<py::object>(o));
  GroupLimits made = make_group_limits(ranges);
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
  py::object ranges = self.attr("content")[py::str("ranges")];
  if (py::len(ranges) == 0) return;
  py::object columns = self.attr("columns");
  py::object source = bind::one_column(payload, columns[py::int_(0)], "payload");

  const GroupLimits made = group_limits(self, ranges);
  const std::vector<py::object>& keys = made.keys;
  const std::vector<BandList>& limits = made.limits;
  const bool any_band = made.any_band;
  py::object target = any_band ? bind::one_column(payload, columns[py::int_(1)], "payload") : py::none();
  py::object id = self.attr("id");
  py::object previous = bind::one_column(result_df, id, "result table");

  std::optional<column::PendingCodes> codes = column::pending_key_codes(source, keys);
  std::optional<column::RangeColumn> numbers;
  if (any_band) numbers = column::range_column(target);
  if (codes && (!any_band || numbers)) {
    kernel::GroupedIntervals groups;
    for (const auto& bands : limits) {
      std::vector<kernel::Interval> spans;
      for (const auto& [lo, hi] : bands) {
        spans.push_back({numbers->limit(bind::to_real(lo)), numbers->limit(bind::to_real(hi))});
      }
      groups.add_group(std::move(spans));
    }
    py::array_t<bool> marks = column::truth_array(codes->size());
    std::uint8_t* out = column::bytes_of(marks);
    std::optional<bind::Column<bool>> earlier = column::aligned_truth_values(previous, source.attr("index"));
    {
      // One stretch without the GIL for the codes and the scan: threads checking other payloads then
      // hand the GIL over once per check.
      py::gil_scoped_release release;
      const std::uint8_t* joined = earlier ? column::bytes_of(*earlier) : nullptr;
      const std::size_t n = codes->size();
      codes->visit([&](const auto& code) {
        if (numbers) {
          numbers->visit([&](auto x) { kernel::mark_outside_group(n, code, x, groups, joined, out); });
        } else {
          kernel::mark_outside_group(n, code, std::span<const double>(), groups, joined, out);
        }
      });
    }
    if (earlier) {
      result_df[id] = marks;  // rows line up with the result table: already joined
      return;
    }
    result_df[id] = previous | column::truth_series(marks, source.attr("index"));
    return;
  }

  // Columns that only pandas converts or compares exactly: the operations themselves, per category.
  py::object texts = source.attr("astype")(bind::import_cached("builtins").attr("str"));
  for (std::size_t k = 0; k < keys.size(); ++k) {
    py::object conditions = texts.attr("__eq__")(keys[k]);
    for (const auto& [lo, hi] : limits[k]) conditions = conditions & ~target.attr("between")(lo, hi);
    result_df[id] = py::object(result_df[id]) | conditions;
  }
}

// "columns" is a new list built from the rule's own source and target names.
py::dict to_json(py::object self) {
  py::list columns;
  columns.append(self.attr("source_column"));
  columns.append(self.attr("target_column"));
  return bind::rule_envelope(self, columns);
}

void from_json(py::object self, py::object json_obj) {
  ctx().rule.base.attr("from_json")(self, json_obj);
  py::object content = self.attr("content");
  self.attr("source_column") = content.attr("get")("source_column");
  self.attr("target_column") = content.attr("get")("target_column");
}

}  // namespace

PYBIND11_MODULE(grouped_band_rule, m) {
  m.doc() = "Batch rule of the value bands of a continuous column per category of another column.";
  py::module_ utils = py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  py::module_ spans = py::module_::import("orvik_dralk_utils.drift.batch.constraints.bounded_span");
  py::module_::import("orvik_dralk_utils.drift.batch.constraints.column");
  State& c = ctx();
  c.rule = bind::load_rule_class("orvik_dralk_utils.drift.batch.constraints.feature_rule",
                                 "orvik_dralk_utils.drift.batch.util.constants", "GROUPED_BAND_RULE",
                                 "TWO_COLUMN");
  c.range = spans.attr("Range");
  c.merge_ranges = spans.attr("merge_ranges");
  c.get_limits_with_buffer = utils.attr("get_limits_with_buffer");
  c.get_processed_key = utils.attr("get_processed_key");

  bind::ClassBuilder(
      m, "GroupedBandRule",
      "Bands of a continuous target column per frequent category of a source column (content "
      "\"source_column\", \"target_column\", \"ranges\": category key -> Range items); payload "
      "rows of a stored category whose target lies outside all its buffered bands are "
      "violations.",
      py::make_tuple(c.rule.base))
      .def("__init__", {}, &init,
           "A new, unlearnt rule with a random id and no columns; learn_constraints or from_json fills it.")
      .def("learn_constraints", {"source_column", "target_column", "training_data", "total_rows"},
           &learn_constraints,
           "Counts the training rows per frequent source category and target bucket (one Spark job) and "
           "merges each category's buckets into bands.\n"
           "source_column: the categorical source's DataColumn, with its `value_counts` and `count`.\n"
           "target_column: the continuous target's DataColumn, with its bucket `splits`.\n"
           "training_data: the bucketed Spark frame, holding the source and \"<target>_buckets\".\n"
           "total_rows: not used.")
      .def(
          "_check_violations", {"payload", "result_df"}, &check_violations,
          "Marks the payload rows of a stored category whose target lies outside all of its buffered bands.\n"
          "payload: pandas frame holding the source and target columns.\n"
          "result_df: pandas frame sharing the payload's index; it must already hold a False column named by "
          "the rule's id (KeyError without it), into which the marks are OR-ed.")
      .def("to_json", {}, &to_json, "The serialised rule; \"columns\" is [source_column, target_column].")
      .def("from_json", {"json_obj"}, &from_json,
           "Restores the rule and its source and target column names; it then counts as learnt.\n"
           "json_obj: a mapping as to_json writes it, read back from JSON or not.");
}
