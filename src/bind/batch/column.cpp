// Statistics of one training column: kind, counts, category counts, numeric statistics and the bucket
// splits of a continuous column, with its column object in the constraints document.
//
// Instances travel to Spark executors by pickling, so all state lives in the instance __dict__ and
// every value is a pandas, NumPy or plain object.
#include <cfloat>
#include <cmath>
#include <optional>

#include "bind/batch/constraint_utils.hpp"
#include "bind/batch/rule_modules.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/document_form.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"
#include "bind/spark_column.hpp"

namespace orvik::bind::batch {

namespace {

constexpr const char* kSparseReason = "Sparse data. 25th and 75th percentiles are same.";
// Spark's Bucketizer needs at least three split points, two buckets.
constexpr std::size_t kMinSplits = 3;

struct State {
  py::object column_type;  // ColumnType
  py::object logger;
  py::object ceil, arange, linspace;  // numpy's
};

State& state() { return bind::module_state<State>(); }

void log_info(const py::str& text) { state().logger.attr("info")(text); }

bool is_member(py::handle dtype, const char* member) { return dtype.equal(state().column_type.attr(member)); }

void init(py::object self, py::object name, py::object dtype) {
  self.attr("name") = name;
  self.attr("dtype") = dtype;
  self.attr("sparse") = false;
  self.attr("skip_learning") = false;
  self.attr("summary") = py::none();
  self.attr("splits") = py::list();
  self.attr("is_integer") = false;
  self.attr("count") = 0;
  self.attr("approx_count_distinct") = 0;
  self.attr("is_tails_discarded") = false;
  self.attr("tail_thresholds") = py::none();
  self.attr("skip_learning_reason") = py::none();
}

void skip(py::object self, const py::str& reason) {
  self.attr("skip_learning") = true;
  self.attr("skip_learning_reason") = reason;
  log_info(reason);
}

void set_numeric_stats(py::object self, py::object max_bins_for_range_constraint,
                       py::object tail_discard_threshold) {
  py::float_ tail(bind::to_real(tail_discard_threshold));
  py::object s = self.attr("summary");
  auto stat = [&s](const char* label) { return s[py::str(label)]; };

  self.attr("count") = py::int_(stat("count"));
  self.attr("min") = stat("min");
  self.attr("max") = stat("max");
  self.attr("mean") = stat("mean");
  self.attr("std") = stat("stddev");
  py::list percentiles;
  percentiles.append(stat("25%"));
  percentiles.append(stat("50%"));
  percentiles.append(stat("75%"));
  self.attr("percentiles") = percentiles;
  const bool sparse = bind::compare_true(stat("25%"), stat("75%"), Py_EQ);
  self.attr("sparse") = sparse;
  py::dict tails;
  for (py::handle label : get_tail_thresholds(tail)) tails[label] = s[label];
  self.attr("tail_thresholds") = tails;

  py::object name = self.attr("name");
  if (sparse) {
    self.attr("skip_learning") = true;
    self.attr("skip_learning_reason") = kSparseReason;
    log_info(py::str("{} is sparse. Skipping learning.").format(name));
    log_info(py::str(kSparseReason));
    return;
  }
  if (bind::truthy(self.attr("skip_learning"))) return;

  const py::str bins_line("For column {}: bins = {}, min = {}, max = {}");
  py::object minimum = stat("min");
  py::object maximum = stat("max");
  const State& c = state();
  py::int_ bins(c.ceil(stat("bins")));
  log_info(bins_line.format(name, bins, minimum, maximum));

  bool tails_discarded = false;
  if (bind::compare_true(bins, max_bins_for_range_constraint, Py_GT)) {
    log_info(py::str("Discarding tails for column {} since {} bins > {} limit")
                 .format(name, bins, max_bins_for_range_constraint));
    minimum = s[get_tail_thresholds(tail)[py::int_(0)]];
    maximum = s[get_tail_thresholds(tail)[py::int_(1)]];
    bins = py::int_(c.ceil((maximum - minimum) / stat("bin_width")));
    log_info(bins_line.format(name, bins, minimum, maximum));
    if (bind::compare_true(bins, max_bins_for_range_constraint, Py_GT)) {
      py::str reason =
          py::str(
              "Total bins[{}] are more than the specified limit[{}] even after discarding off tails. "
              "Please consider changing the tail_discard_threshold parameter.")
              .format(bins, max_bins_for_range_constraint);
      self.attr("skip_learning") = true;
      self.attr("skip_learning_reason") = reason;
      log_info(reason);
      log_info(py::str("Not able to reduce bins for column {}. Skipped learning.").format(name));
      return;
    }
    tails_discarded = true;
    self.attr("is_tails_discarded") = true;
  }

  // A bucket width below one step (or none at all) leaves no buckets; such a column is skipped below
  // rather than storing an empty or NaN width.
  py::object splits = py::list(), bin_width;
  const bool is_integer = bind::truthy(self.attr("is_integer"));
  py::handle int_type = builtin_type(PyLong_Type);
  if (is_integer) {
    bin_width = c.ceil(s.attr("loc")[py::str("bin_width")]).attr("astype")(int_type);
    if (bind::compare_true(bin_width, py::int_(1), Py_GE)) {
      splits = c.arange(minimum, maximum + bin_width, bin_width, py::arg("dtype") = int_type);
    }
  } else if (bind::compare_true(bins, py::int_(2), Py_GE)) {
    py::tuple spaced = c.linspace(minimum, maximum, bins, py::arg("retstep") = true);
    splits = spaced[0];
    bin_width = spaced[1];
  }

  if (tails_discarded && py::len(splits) > 0) {
    py::list edges = splits.attr("tolist")();
    py::object true_min = self.attr("min"), true_max = self.attr("max");
    // Whole-number steps can overshoot the true maximum; the last edge then stops at it, so the
    // edges stay increasing once the maximum closes them.
    if (is_integer && bind::compare_true(edges[py::len(edges) - 1], true_max, Py_GT))
      edges[py::len(edges) - 1] = true_max;
    if (bind::compare_true(edges[0], true_min, Py_NE)) edges.insert(0, true_min);
    if (bind::compare_true(edges[py::len(edges) - 1], true_max, Py_NE)) edges.append(true_max);
    splits = edges;
  }

  if (py::len(splits) < kMinSplits) {
    // One bucket or none cannot be bucketed, and a single edge has no width to store.
    skip(self, py::str("Too few bins[{}] to bucket the column; at least {} are needed.")
                   .format(py::len(splits) > 0 ? py::len(splits) - 1 : 0, kMinSplits - 1));
    return;
  }
  self.attr("bin_width") = bin_width;
  self.attr("splits") = splits;
}

// A column passed over keeps only its row count, and nothing else of the call is looked at: the frame
// may be any value then, as no query runs.
std::optional<py::object> skipped_column_step(py::handle self, const py::tuple& given) {
  if (!bind::truthy(self.attr("skip_learning"))) return std::nullopt;
  self.attr("count") = given[1];
  return py::none();
}

constexpr FirstStep kSkippedColumnStep{
    &skipped_column_step,
    "with skip_learning true it sets count to total_rows and returns None before training_data is "
    "checked"};

void compute_stats(py::object self, py::object training_data, py::object total_rows,
                   py::object max_bins_for_range_constraint, py::object tail_discard_threshold) {
  py::float_ tail(bind::to_real(tail_discard_threshold));
  // A skipped column was counted by the first step.
  py::object name = self.attr("name");
  // A column the frame lacks or holds twice would otherwise fail inside Spark's plan, or as a bare key.
  bind::require_columns(training_data, py::make_tuple(name),
                        {"training data", "the column counted", bind::NameMatch::spark});
  py::object dtype = self.attr("dtype");
  if (is_member(dtype, "CATEGORICAL") || is_member(dtype, "NUMERIC_DISCRETE")) {
    py::object c = bind::spark_col(name);
    // Every column of the counted frame, named quoted: Spark's dropna over all columns does not quote
    // the names itself and fails on names holding dots.
    py::list all_columns;
    all_columns.append(bind::quoted_name(name));
    all_columns.append("count");
    py::object counted = training_data.attr("groupBy")(c)
                             .attr("count")()
                             .attr("dropna")(py::arg("subset") = all_columns)
                             .attr("sort")(c)
                             .attr("withColumnRenamed")("count", "frequency")
                             .attr("toPandas")();
    py::object value_counts = counted.attr("set_index")(name)[py::str("frequency")];
    self.attr("value_counts") = value_counts;
    self.attr("count") = py::int_(value_counts.attr("sum")());
    return;
  }
  py::dict types = py::dict(training_data.attr("dtypes"));
  std::string type_text = py::str(types[name]);
  self.attr("is_integer") = type_text.find("int") != std::string::npos;
  set_numeric_stats(self, max_bins_for_range_constraint, tail);
}

py::dict to_json(py::object self) {
  const State& c = state();
  py::dict out;
  out["name"] = self.attr("name");
  out["dtype"] = self.attr("dtype").attr("value");
  out["count"] = get_primitive_value(self.attr("count"));
  out["approx_count_distinct"] = get_primitive_value(self.attr("approx_count_distinct"));
  out["sparse"] = self.attr("sparse");
  out["skip_learning"] = self.attr("skip_learning");
  const bool learnt_continuous = !bind::truthy(self.attr("skip_learning")) &&
                                 self.attr("dtype").is(c.column_type.attr("NUMERIC_CONTINUOUS"));
  if (learnt_continuous) {
    out["min"] = get_primitive_value(self.attr("min"));
    out["max"] = get_primitive_value(self.attr("max"));
    out["mean"] = get_primitive_value(self.attr("mean"));
    out["std"] = get_primitive_value(self.attr("std"));
    py::list percentiles;
    for (py::handle p : self.attr("percentiles")) percentiles.append(get_primitive_value(p));
    out["percentiles"] = percentiles;
    // A column loaded from a document without a bin width has none: it writes none back.
    if (!bind::truthy(self.attr("sparse"))) {
      if (std::optional<py::object> width = bind::attr_or_absent(self, bind::interned("bin_width")))
        out["bin_width"] = get_primitive_value(*width);
    }
    out["is_tails_discarded"] = self.attr("is_tails_discarded");
    out["tail_thresholds"] = self.attr("tail_thresholds");
  }
  py::object reason = self.attr("skip_learning_reason");
  if (!reason.is_none()) out["skip_learning_reason"] = reason;
  return out;
}

void from_json(py::object self, py::object json_obj) {
  bind::refuse_json_text(json_obj, "DataColumn.from_json", "column object");
  py::object dtype = self.attr("dtype");
  bind::document::validate(json_obj, bind::document::column_form(is_member(dtype, "NUMERIC_CONTINUOUS")),
                           [&] { return "column " + bind::short_repr(self.attr("name")); });
  // A stored null reads as the key's absence.
  py::object get = json_obj.attr("get");
  self.attr("count") = get("count");
  // Kept as stored, so a rule set loaded and saved again keeps its distinct counts.
  py::object distinct = get("approx_count_distinct");
  if (!distinct.is_none()) self.attr("approx_count_distinct") = distinct;
  self.attr("sparse") = get("sparse");
  self.attr("skip_learning") = get("skip_learning");
  if (is_member(dtype, "NUMERIC_CONTINUOUS") || is_member(dtype, "NUMERIC_DISCRETE")) {
    for (const char* key : {"min", "max", "mean", "std", "percentiles"}) self.attr(key) = get(key);
    self.attr("count_actual") = get("count_actual");
  }
  py::object bin_width = get("bin_width");
  if (!bin_width.is_none()) self.attr("bin_width") = bin_width;
  py::object tails = get("tail_thresholds");
  if (!tails.is_none()) self.attr("tail_thresholds") = tails;
  py::object discarded = get("is_tails_discarded");
  self.attr("is_tails_discarded") = discarded.is_none() ? py::bool_(false) : discarded;
  self.attr("skip_learning_reason") = get("skip_learning_reason");
}

}  // namespace

void register_column(py::module_& m) {
  py::module_ constants = py::module_::import("orvik_dralk_utils.drift.batch.util.constants");
  py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  State& c = state();
  c.column_type = constants.attr("ColumnType");
  py::module_ numpy = py::module_::import("numpy");
  c.ceil = numpy.attr("ceil");
  c.arange = numpy.attr("arange");
  c.linspace = numpy.attr("linspace");
  load_constraint_utils();
  c.logger = bind::module_logger(m);
  m.attr("logger") = c.logger;

  bind::ClassBuilder(m, "DataColumn",
                     "Statistics of one training column: its ColumnType, row count, category counts "
                     "(`value_counts`), numeric statistics, bucket `splits` and whether rules are learnt for "
                     "it (`skip_learning`, with `skip_learning_reason`).")
      .def("__init__",
           {Param("name", Arg::exact_str()), Param("dtype", Arg::any("a ColumnType member, kept as given"))},
           &init,
           "A column without statistics yet.\n"
           "name: the column's name (a str).\n"
           "dtype: its ColumnType member.")
      // The number settings are converted and the exact types tested before anything runs, the skip
      // test included; the frame is looked at only for a column that is learnt.
      .def("compute_stats", kSkippedColumnStep,
           {Param("training_data", Arg::spark_frame()),
            Param("total_rows", Arg::exact_int().read_by_first_step()),
            Param("max_bins_for_range_constraint", Arg::exact_int().read_by_first_step()),
            Param("tail_discard_threshold", py::float_(0.01),
                  Arg::real_number().converted().read_by_first_step())},
           &compute_stats,
           "Fills the statistics: category counts for categorical and discrete columns (one Spark job), "
           "numeric statistics and splits from `summary` for continuous ones. A column with skip_learning "
           "true only takes total_rows as its count.\n"
           "training_data: the Spark frame holding the column (not looked at for a skipped column).\n"
           "total_rows: the frame's row count (an int).\n"
           "max_bins_for_range_constraint: most buckets a continuous column may have (an int).\n"
           "tail_discard_threshold: share of rows cut off at each tail when there are more buckets.")
      .def("set_numeric_stats",
           {Param("max_bins_for_range_constraint", Arg::exact_int()),
            Param("tail_discard_threshold", Arg::real_number().converted())},
           &set_numeric_stats,
           "Numeric statistics, skip decision and bucket splits from the column's summary series.\n"
           "max_bins_for_range_constraint: most buckets the column may have (an int).\n"
           "tail_discard_threshold: share of rows cut off at each tail when there are more buckets.")
      .def("to_json", {}, &to_json, "The column object of the constraints document.")
      .def("from_json", {Param("json_obj", Arg::any("held to the column form by the reader"))}, &from_json,
           "Restores the statistics from a column object.\n"
           "json_obj: a column object as to_json writes it, read back from JSON or not; held to its declared "
           "form first (a value that is no mapping, a pandas frame or series among them, or its JSON text "
           "raises AttributeError, a count held as text TypeError, a negative count, min above max, or a "
           "learnt continuous column without its percentiles ValueError), before the column changes. A key "
           "stored as null reads as the key's absence; a column without \"bin_width\" has none and writes "
           "none back, and \"approx_count_distinct\" is kept as stored.");
}

}  // namespace orvik::bind::batch
