// Helpers shared by the batch rules, the Spark learner and the joint miner: user overrides, bucket
// limits, tail statistics, rule ids, category keys and plain numbers for JSON.
#include "bind/batch/constraint_utils.hpp"

#include <cmath>
#include <string>

#include "bind/arguments.hpp"
#include "bind/batch/rule_modules.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::batch {

namespace {

// Base number of buckets a continuous column may have before its tails are discarded; the learning
// option max_ranges_modifier scales it.
constexpr double kBaseMaxBins = 100.0;
// Share of a span's width added on each side before a payload value is tested against it.
constexpr double kLimitBuffer = 0.01;
// Namespace of the name-based UUIDs that identify batch rules.
constexpr const char* kConstraintIdNamespace = "5d0f2f4e-8a33-4c6b-9a58-2f3c2b1e7a10";

struct State {
  py::object decimal_type;
  py::object uuid5;
  py::object id_namespace;  // the UUID of kConstraintIdNamespace
  py::object json_dumps;
};

State& state() { return module_state<State>(); }

// A switch of the override at `position`, true when absent. A text would read as true whatever it says
// ("false", "no"), so it is held to the truth-value kind; None reads as false.
bool truth(py::handle mapping, Py_ssize_t position, const char* key) {
  py::object value = mapping.attr("get")(key, true);
  const std::string name = "user_overrides[" + std::to_string(position) + "][\"" + key + "\"]";
  bind::Arg::truth().check(value, name.c_str());
  return bind::truthy(value);
}

}  // namespace

py::tuple check_user_override(py::object column_names, py::object constraint_kind,
                              py::object user_overrides) {
  bool learn_distribution = true;
  bool learn_range = true;
  if (user_overrides.is_none()) return py::make_tuple(learn_distribution, learn_range);
  if (!py::isinstance<py::list>(user_overrides) && !py::isinstance<py::tuple>(user_overrides)) {
    raise(PyExc_TypeError, py::str("user_overrides must be a list of mappings, got {}")
                               .format(py::type::of(user_overrides).attr("__name__")));
  }
  py::list wanted(column_names);
  // The last override that names exactly these columns (and this kind, when it gives one) wins. Every
  // override's switches are held to their kind, so a faulty one is said whichever columns it names.
  Py_ssize_t position = -1;
  for (py::handle item : user_overrides) {
    ++position;
    if (!py::isinstance<py::dict>(item)) {
      raise(PyExc_TypeError, py::str("every user override must be a mapping, got {}")
                                 .format(py::type::of(item).attr("__name__")));
    }
    const bool distribution = truth(item, position, "learn_distribution_constraint");
    const bool range = truth(item, position, "learn_range_constraint");
    py::object cols = item.attr("get")("columns");
    if (cols.is_none() || !py::list(cols).equal(wanted)) continue;
    py::object kind = item.attr("get")("constraint_kind");
    if (!kind.is_none() && !kind.equal(constraint_kind)) continue;
    learn_distribution = distribution;
    learn_range = range;
  }
  return py::make_tuple(learn_distribution, learn_range);
}

py::int_ get_max_bins_for_column(py::object column_name, py::object approx_distinct_counts,
                                 py::object max_ranges_modifier) {
  double modifier = 1.0;
  if (py::isinstance<py::dict>(max_ranges_modifier)) {
    py::dict per_column(max_ranges_modifier);
    py::object v = per_column.attr("get")(column_name, per_column.attr("get")("default", 1.0));
    modifier = bind::to_real_argument(v, "max_ranges_modifier");
  } else if (!max_ranges_modifier.is_none()) {
    modifier = bind::to_real_argument(max_ranges_modifier, "max_ranges_modifier");
  }
  if (!std::isfinite(modifier)) {
    bind::raise(
        PyExc_ValueError,
        py::str("max_ranges_modifier must be a finite number, got {!r}").format(py::float_(modifier)));
  }
  // The distinct count sets no limit: a column's bucket count comes from its range and bucket width,
  // and a whole-number column with a wide range has more buckets than distinct values at any row count.
  // Capping the limit there would skip such a column whatever the modifier.
  // Rounded as Python's round() rounds a float: to the nearest whole number, halves to the even one.
  double limit = std::nearbyint(kBaseMaxBins * modifier);
  if (!(limit >= 1.0)) limit = 1.0;
  // A whole number of any size, as Python's int() gives it: a large modifier stays a large limit.
  return py::int_(bind::owned(PyLong_FromDouble(limit)));
}

namespace {

std::string percent_label(double share) {
  // "%g" keeps "1%" and "99%" free of binary noise such as 99.00000000000001.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g%%", share * 100.0);
  return buf;
}

}  // namespace

namespace {

// A modifier whose bucket limit, round(BASE_MAX_BINS x modifier), a bucket count can hold (a signed
// 64-bit integer): the column statistics take the limit as exactly such an int, and would refuse a
// larger one only after the summary's Spark job.
void require_modifier(py::handle modifier, const char* name) {
  const double m = bind::to_real_setting(modifier, name);
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!std::isfinite(m) || !(std::nearbyint(kBaseMaxBins * m) < kTwoTo63)) {
    bind::refuse_out_of_range(
        modifier, name,
        "the bucket limit, round(" + bind::short_repr(py::float_(kBaseMaxBins)) +
            " x modifier), is a bucket count of at most 2**63 - 1, so the modifier is a "
            "finite number below " +
            bind::short_repr(py::float_(kTwoTo63 / kBaseMaxBins)));
  }
}

}  // namespace

void require_ranges_modifier(py::handle max_ranges_modifier) {
  if (max_ranges_modifier.is_none()) return;
  if (!py::isinstance<py::dict>(max_ranges_modifier)) {
    require_modifier(max_ranges_modifier, "max_ranges_modifier");
    return;
  }
  for (auto item : py::reinterpret_borrow<py::dict>(max_ranges_modifier)) {
    const std::string name = "max_ranges_modifier[" + bind::short_repr(item.first) + "]";
    require_modifier(item.second, name.c_str());
  }
}

py::list get_tail_thresholds(py::object tail_discard_threshold) {
  double t = bind::to_real_argument(tail_discard_threshold, "tail_discard_threshold");
  if (!(t >= 0.0 && t <= 0.5))
    raise(PyExc_ValueError, py::str("tail_discard_threshold must be between 0 and 0.5"));
  py::list labels;
  labels.append(percent_label(t));
  labels.append(percent_label(1.0 - t));
  return labels;
}

py::str get_constraint_id(py::object constraint_name, py::object columns) {
  const State& c = state();
  py::object value = attr_or_absent(constraint_name, interned("value")).value_or(constraint_name);
  py::object key = c.json_dumps(py::make_tuple(value, py::list(columns)));
  return py::str(c.uuid5(c.id_namespace, key));
}

py::str get_processed_key(py::handle value) { return py::str(value); }

py::object get_primitive_value(py::handle value) {
  py::object v = bind::to_plain(value);
  if (bind::checked(PyObject_IsInstance(v.ptr(), state().decimal_type.ptr())) == 1) {
    py::object as_int = v.attr("to_integral_value")();
    if (as_int.equal(v)) return py::int_(as_int);
    return py::float_(v);
  }
  return v;
}

std::pair<double, double> limits_with_buffer(double lo, double hi) {
  const double buffer = (hi - lo) * kLimitBuffer;
  return {lo - buffer, hi + buffer};
}

py::tuple get_limits_with_buffer(py::handle min_value, py::handle max_value) {
  const auto [lo, hi] = limits_with_buffer(bind::to_real(min_value), bind::to_real(max_value));
  return py::make_tuple(lo, hi);
}

void load_constraint_utils() {
  State& c = state();
  if (c.decimal_type) return;
  py::module_ uuid = py::module_::import("uuid");
  c.decimal_type = py::module_::import("decimal").attr("Decimal");
  c.uuid5 = uuid.attr("uuid5");
  c.id_namespace = uuid.attr("UUID")(kConstraintIdNamespace);
  c.json_dumps = py::module_::import("json").attr("dumps");
}

void register_constraint_utils(py::module_& m) {
  load_constraint_utils();
  m.attr("BASE_MAX_BINS") = kBaseMaxBins;
  m.attr("LIMIT_BUFFER") = kLimitBuffer;

  bind::def_function(
      m, "check_user_override",
      {Param("column_names", Arg::column_list()),
       Param("constraint_kind", Arg::any("compared with each override's kind")),
       Param("user_overrides", Arg::any("None or override records, read one by one"))},
      &check_user_override,
      "Returns (learn the distribution rule, learn the range rule) for these columns; both default to true.\n"
      "column_names: the rule's column names, in order.\n"
      "constraint_kind: the rule's ConstraintKind value.\n"
      "user_overrides: None or a list of mappings {\"columns\": [...], \"constraint_kind\": kind value "
      "(optional), \"learn_distribution_constraint\": bool, \"learn_range_constraint\": bool}; the last "
      "one naming exactly these columns (and this kind, when it gives one) wins. A switch that is absent "
      "is true, None is false; one that is no truth value (a text such as \"false\", a list) raises "
      "TypeError naming the override and the key.");
  bind::def_function(
      m, "get_max_bins_for_column",
      {Param("column_name", Arg::any("looked up in the modifier mapping")),
       Param("approx_distinct_counts", Arg::any("not read")),
       Param("max_ranges_modifier", Arg::any("a number, a mapping of them or None, checked item by item"))},
      &get_max_bins_for_column,
      "Bucket limit of a column: BASE_MAX_BINS times the modifier, rounded, at least 1. A continuous "
      "column whose bucket count (its range over its bucket width) exceeds the limit has its tails "
      "discarded, and is skipped when it still exceeds it: raise the modifier to learn such a column "
      "(typically a whole-number column with a wide range, learnt from many rows).\n"
      "column_name: the column's name.\n"
      "approx_distinct_counts: mapping from column name to its (approximate) distinct count; it sets no "
      "limit.\n"
      "max_ranges_modifier: a finite number, or a mapping from column name to one with an optional "
      "\"default\" (else 1); None means 1. A modifier that is no finite number raises ValueError.");
  bind::def_function(
      m, "get_tail_thresholds", {Param("tail_discard_threshold", Arg::real_number())}, &get_tail_thresholds,
      "Spark summary percentile names of the lower and upper tail bounds, e.g. [\"1%\", \"99%\"] for 0.01.\n"
      "tail_discard_threshold: share of rows in each tail, between 0 and 0.5.");
  bind::def_function(m, "get_constraint_id",
                     {Param("constraint_name", Arg::any("a ConstraintName member or its value")),
                      Param("columns", Arg::column_list())},
                     &get_constraint_id,
                     "Id of a rule: a name-based UUID text of the rule name and its columns, so rules "
                     "differing in either differ.\n"
                     "constraint_name: the rule's ConstraintName member (or its value).\n"
                     "columns: the rule's column names, in order.");
  bind::def_function(
      m, "get_processed_key", {Param("value", Arg::any("any category value"))},
      [](py::object value) { return get_processed_key(value); },
      "Text key of a category: its text form, as pandas gives the values of a column turned into text.\n"
      "value: the category.");
  bind::def_function(
      m, "get_primitive_value", {Param("value", Arg::any("any value"))},
      [](py::object value) { return get_primitive_value(value); },
      "A NumPy number or decimal as the plain Python number of the same value; anything else as it is.\n"
      "value: the value converted.");
  bind::def_function(
      m, "get_limits_with_buffer",
      {Param("min_value", Arg::any("a bound, taken by its own arithmetic")),
       Param("max_value", Arg::any("a bound, taken by its own arithmetic"))},
      [](py::object min_value, py::object max_value) { return get_limits_with_buffer(min_value, max_value); },
      "Inclusive limits (lower, upper) of a span widened by LIMIT_BUFFER of its width on each "
      "side.\n"
      "min_value, max_value: the span's bounds (real numbers).");
}

}  // namespace orvik::bind::batch
