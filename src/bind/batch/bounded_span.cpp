// Value spans of the batch range rules and the joining of spans that lie close together.
//
// Bounds and counts keep whatever number type the caller gives (plain numbers or NumPy scalars), so
// every comparison and sum here is Python's own.
#include <optional>

#include "bind/batch/constraint_utils.hpp"
#include "bind/batch/rule_modules.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::batch {

namespace {

// Python callables looked up by register_bounded_span and shared by the functions below, which
// rely on that registration having run.
struct State {
  py::object ceil;      // numpy.ceil
  py::object sorted;    // builtins.sorted
  py::object by_min;    // operator.attrgetter("min")
  py::object deepcopy;  // copy.deepcopy
};

State& state() { return module_state<State>(); }

// These go through Python's comparison and number protocols, so ints, floats and NumPy scalars
// keep their own types and promotion rules.
bool less(py::handle a, py::handle b) { return bind::compare_true(a, b, Py_LT); }
bool greater(py::handle a, py::handle b) { return bind::compare_true(a, b, Py_GT); }
py::object add(py::handle a, py::handle b) { return owned(PyNumber_Add(a.ptr(), b.ptr())); }
py::object subtract(py::handle a, py::handle b) { return owned(PyNumber_Subtract(a.ptr(), b.ptr())); }
py::object multiply(py::handle a, py::handle b) { return owned(PyNumber_Multiply(a.ptr(), b.ptr())); }

py::dict range_item(py::object self) {
  py::dict out;
  out["min"] = get_primitive_value(self.attr("min"));
  out["max"] = get_primitive_value(self.attr("max"));
  out["count"] = self.attr("count");
  return out;
}

// `min - threshold <= value <= max + threshold`, evaluated as the chained comparison would be.
py::object has(py::object self, py::object value, py::object threshold) {
  // A false first comparison is returned as is, like Python's chain. Example: min 5, max 10,
  // threshold 1: value 3 stops at 4 <= 3; value 11 passes 4 <= 11 and 11 <= 11.
  py::object low = compare(subtract(self.attr("min"), threshold), value, Py_LE);
  if (!truthy(low)) return low;
  return compare(value, add(self.attr("max"), threshold), Py_LE);
}

// Example: self 10..20, other 0..8: with threshold 1, 10 > 9, so not close; with threshold 2
// neither test holds, so a gap equal to the threshold counts as close.
bool is_close_to(py::object self, py::object other, py::object threshold) {
  if (greater(self.attr("min"), add(other.attr("max"), threshold))) return false;
  if (less(add(self.attr("max"), threshold), other.attr("min"))) return false;
  return true;
}

// Changes self in place and returns it; counts are summed with Python's +.
py::object merge(py::object self, py::object other) {
  py::object other_min = other.attr("min");
  py::object other_max = other.attr("max");
  if (less(other_min, self.attr("min"))) self.attr("min") = other_min;
  if (greater(other_max, self.attr("max"))) self.attr("max") = other_max;
  self.attr("count") = add(self.attr("count"), other.attr("count"));
  return self;
}

// Nothing to join: the input is handed back as it is, whatever the other settings say.
std::optional<py::object> no_spans_step(py::handle, const py::tuple& given) {
  // given[0] is `ranges`; the same object comes back, not a copy.
  if (py::len(given[0]) == 0) return py::reinterpret_borrow<py::object>(given[0]);
  return std::nullopt;
}

constexpr FirstStep kNoSpansStep{
    &no_spans_step, "an empty ranges is returned as it is before the other arguments are checked"};

// ranges is copied into a list once, so the extent, the sort and the count total read the same
// spans; spans[0] exists because an empty input never gets here.
py::object merge_ranges(py::object ranges, py::object buffer, py::object discard, py::object is_integer) {
  // An empty input was handed back by the first step.
  py::list spans;
  for (py::handle r : ranges) spans.append(r);

  py::object global_min = spans[0].attr("min");
  py::object global_max = spans[0].attr("max");
  for (py::handle r : spans) {
    py::object lo = r.attr("min"), hi = r.attr("max");
    if (less(lo, global_min)) global_min = lo;
    if (greater(hi, global_max)) global_max = hi;
  }
  // Example: spans 0..10, 12..20 and 50..60 with buffer 0.1: extent 60, threshold 6. Sorted by
  // min, 12..20 joins 0..10 giving 0..20, and 50..60 starts a new span since 50 > 26.
  py::object threshold = multiply(buffer, subtract(global_max, global_min));
  const State& s = state();
  // numpy.ceil then int: a threshold of 2.3 becomes 3.
  if (truthy(is_integer)) threshold = py::int_(s.ceil(threshold));

  // Python's sort is stable, so spans with equal min keep input order; each span is compared only
  // with the last joined one.
  py::list sorted = s.sorted(spans, py::arg("key") = s.by_min);
  py::list result;
  for (py::handle span : sorted) {
    const auto n = py::len(result);
    if (n == 0 || !truthy(result[n - 1].attr("is_close_to")(span, threshold))) {
      // Each joined span starts as a deep copy, so the merge calls below widen the copy and the
      // caller's spans stay unchanged.
      result.append(s.deepcopy(span));
    } else {
      result[n - 1].attr("merge")(span);
    }
  }

  // The floor is 0.5 % of all input rows and a span must hold strictly more: with 1000 rows the
  // floor is 5.0, dropping a span of 5 and keeping one of 6.
  if (truthy(discard)) {
    py::object global_count = py::int_(0);
    for (py::handle r : spans) global_count = add(global_count, r.attr("count"));
    py::object floor = multiply(py::float_(0.005), global_count);
    py::list kept;
    for (py::handle r : result)
      if (greater(r.attr("count"), floor)) kept.append(r);
    return kept;
  }
  return result;
}

}  // namespace

// Fills the shared callables before anything is defined, then defines Range and merge_ranges on
// `m`.
void register_bounded_span(py::module_& m) {
  State& s = state();
  s.ceil = py::module_::import("numpy").attr("ceil");
  s.sorted = py::module_::import("builtins").attr("sorted");
  s.by_min = py::module_::import("operator").attr("attrgetter")("min");
  s.deepcopy = py::module_::import("copy").attr("deepcopy");
  load_constraint_utils();
  py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");

  bind::ClassBuilder(m, "Range",
                     "A numeric span `min`..`max` holding `count` training rows. Nothing checks that min is "
                     "at most max, and `merge` widens a span in place.")
      .def(
          "__init__",
          {Param("bounds", Arg::any("a (min, max) pair, read by position")),
           Param("count", Arg::any("kept as given"))},
          [](py::object self, py::object bounds, py::object count) {
            // Bounds are read by position with Python indexing, so any indexable pair works;
            // nothing orders them.
            self.attr("min") = bounds[py::int_(0)];
            self.attr("max") = bounds[py::int_(1)];
            self.attr("count") = count;
          },
          "A span of training values.\n"
          "bounds: its (min, max) pair.\n"
          "count: the training rows it holds.")
      .def("has",
           {Param("value", Arg::any("compared with the bounds by its own arithmetic")),
            Param("threshold", py::int_(1), Arg::any("added to the bounds by its own arithmetic"))},
           &has,
           "Whether min - threshold <= value <= max + threshold (the chained comparison's own result).\n"
           "value: the number tested.\n"
           "threshold: how far beyond each bound a value still counts as inside.")
      .def("is_close_to",
           {Param("another_range", Arg::any("a Range, read by attribute")),
            Param("threshold", py::int_(1), Arg::any("added to the bounds by its own arithmetic"))},
           &is_close_to,
           "Whether the two spans, each widened by `threshold`, touch or overlap.\n"
           "another_range: the other Range.\n"
           "threshold: the widest gap between the spans that still counts as close.")
      .def("merge", {Param("another_range", Arg::any("a Range, read by attribute"))}, &merge,
           "Widens this span to cover `another_range` and adds its count; returns this span.\n"
           "another_range: the Range taken in.")
      .def("to_json", {}, &range_item,
           "The Range item {\"min\", \"max\", \"count\"} with plain numbers as bounds.")
      .def("__str__", {}, [](py::object self) { return py::str(range_item(self)); })
      .def("__repr__", {}, [](py::object self) { return py::str(range_item(self)); });

  // Passing kNoSpansStep makes an empty ranges return before buffer, discard and is_integer are
  // checked.
  bind::def_function(
      m, "merge_ranges", kNoSpansStep,
      {Param("ranges", Arg::any("Range spans, read by attribute")),
       Param("buffer", py::float_(0.1), Arg::real_number()), Param("discard", py::bool_(false), Arg::truth()),
       Param("is_integer", py::bool_(false), Arg::truth())},
      &merge_ranges,
      "Joins spans whose gap is at most `buffer` times the overall extent, in ascending order of min; "
      "an empty input is returned as it is.\n"
      "ranges: the Range spans (left unchanged; joined spans are copies).\n"
      "buffer: the widest gap joined, as a share of the extent from the lowest min to the highest max.\n"
      "discard: drop joined spans holding no more than 0.5 % of all rows.\n"
      "is_integer: round the widest gap up to a whole number.\n"
      "With spans to join, a buffer that is no number (its text among them) raises TypeError and a buffer "
      "of NaN ValueError, naming it; discard and is_integer take True, False, a number or None, which reads "
      "as false, and anything else (a text such as \"false\", a list) raises TypeError naming it. An empty "
      "ranges is returned before these are looked at.");
}

}  // namespace orvik::bind::batch
