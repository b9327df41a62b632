// Service rule of rare category pairs of two categorical columns, learnt from an in-memory table.
//
// Learning counts (source, target) pairs in C++ over the codes that pandas' factorize gives, so no
// category-by-category table is built from Python objects; the rarity test is the shared kernel in
// core/common/rare_pairs.hpp. A check is one pass over the payload against a table of the stored pairs,
// matching cells with Python's `==` (bind/service/pair_check.hpp).
#include <pybind11/numpy.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "bind/arguments.hpp"
#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/category_counts.hpp"
#include "bind/column_checks.hpp"
#include "bind/pyutil.hpp"
#include "bind/service/category_cells.hpp"
#include "bind/service/modules.hpp"
#include "bind/service/pair_check.hpp"
#include "bind/service/rule_imports.hpp"
#include "core/common/rare_pairs.hpp"
#include "core/service/joint_counts.hpp"

namespace orvik::bind::service {

namespace common = ::orvik::common;
namespace kernel = ::orvik::service;

namespace {

constexpr double kDefaultThreshold = 0.1;

struct State {
  py::module_ module;  // CATEGORY_PROPORTION_THRESHOLD is patchable
  RuleClass rule;
  py::object own_check;                     // the class's own `_check_violations` function
  py::object asarray;                       // numpy.asarray
  py::object categorical_dtype, factorize;  // pandas'
  py::str support_name;                     // the private __get_support, as mangled
  py::str lift_name;                        // the private __get_lift, as mangled
};

State& state() { return module_state<State>(); }

double read_threshold() { return to_real(patchable(state().module, "CATEGORY_PROPORTION_THRESHOLD")); }

// Codes of pandas' factorize (or of a categorical column), one per row.
std::vector<std::int64_t> as_codes(py::handle codes, std::size_t rows) {
  py::object values = state().asarray(codes, py::arg("dtype") = "int64");
  const Column<std::int64_t> c = read_column<std::int64_t>(values, "category codes", rows);
  std::vector<std::int64_t> out(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) out[i] = c[i];
  return out;
}

void learn(py::object self, py::object source_column, py::object target_column, py::object training_data) {
  py::object src_name = source_column.attr("name");
  py::object trg_name = target_column.attr("name");
  self.attr("src_col_name") = src_name;
  self.attr("trgt_col_name") = trg_name;
  self.attr("columns") = py::list(py::make_tuple(src_name, trg_name));
  // A new run starts from nothing, so the rule in memory and its serialised form never disagree.
  self.attr("content") = py::dict();
  self.attr("constraint_learned") = false;
  self.attr("rare_combinations") = py::list();

  const std::int64_t total_rows = static_cast<std::int64_t>(py::len(training_data));
  py::object src_values = one_column(training_data, src_name, {"training table", "the source column"});
  py::object trg_values = one_column(training_data, trg_name, {"training table", "the target column"});
  require_category_cells(src_values, src_name, "training table");
  require_category_cells(trg_values, trg_name, "training table");
  const CategoryCounts src = read_category_counts(source_column);
  const CategoryCounts trg = read_category_counts(target_column);
  if (total_rows == 0) return;  // no rows: no shares, no pairs
  const double threshold = read_threshold();
  const auto rows = static_cast<std::size_t>(total_rows);
  // Every pair's expected count goes through int(), which refuses a NaN or an infinity (a threshold
  // or a count that is no finite number, or a product beyond the doubles): the first such pair in
  // the order sources x targets raises int()'s own error, before any group is looked at.
  if (const auto unbounded = common::first_unbounded_pair(src.counts, trg.counts, total_rows, threshold)) {
    const double n = static_cast<double>(total_rows);
    const double lift =
        common::support(src.counts[unbounded->first], n) * common::support(trg.counts[unbounded->second], n);
    owned(PyLong_FromDouble(common::expected_joint_product(lift, n, threshold)));
  }

  // Groups of the source column as pandas' groupby forms them: every category of a categorical column
  // in category order, else the distinct non-null values in ascending order.
  py::list keys;
  std::vector<std::int64_t> group_codes;
  const State& s = state();
  if (py::isinstance(src_values.attr("dtype"), s.categorical_dtype)) {
    keys = src_values.attr("cat").attr("categories").attr("tolist")();
    group_codes = as_codes(src_values.attr("cat").attr("codes"), rows);
  } else if (std::optional<py::object> sorted = absent_on(
                 PyExc_TypeError, [&] { return s.factorize(src_values, py::arg("sort") = true); })) {
    py::tuple f(*sorted);
    group_codes = as_codes(f[0], rows);
    keys = f[1].attr("tolist")();
  } else {
    // Values of kinds that pandas cannot sort together: the groups take the one order of mixed kinds.
    py::tuple f = s.factorize(src_values);
    group_codes = as_codes(f[0], rows);
    py::list uniques = f[1].attr("tolist")();
    const std::vector<std::size_t> order = ascending_positions(uniques);
    std::vector<std::int64_t> rank(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      rank[order[k]] = static_cast<std::int64_t>(k);
      keys.append(uniques[order[k]]);
    }
    for (std::int64_t& code : group_codes)
      if (code >= 0) code = rank[static_cast<std::size_t>(code)];
  }
  py::tuple tf = s.factorize(trg_values);
  std::vector<std::int64_t> trg_codes = as_codes(tf[0], rows);
  py::list trg_uniques = tf[1].attr("tolist")();

  std::vector<std::int64_t> group_category(py::len(keys));
  for (std::size_t g = 0; g < group_category.size(); ++g) group_category[g] = src.find(keys[g]);
  std::vector<std::int32_t> trg_position(py::len(trg_uniques), -1);
  for (std::size_t u = 0; u < trg_position.size(); ++u) {
    trg_position[u] = static_cast<std::int32_t>(trg.find(trg_uniques[u]));
  }

  std::vector<std::vector<std::int32_t>> rare;
  {
    py::gil_scoped_release release;
    rare = kernel::rare_pairs_by_group(group_codes, trg_codes, trg_position, group_category, src.counts,
                                       trg.counts, total_rows, threshold);
  }

  py::list entries;
  for (std::size_t g = 0; g < rare.size(); ++g) {
    if (group_category[g] < 0) raise_key_error(keys[g]);  // a category the column statistics lack
    if (rare[g].empty()) continue;
    py::list targets;
    for (std::int32_t t : rare[g]) targets.append(trg.values[static_cast<std::size_t>(t)]);
    py::dict entry;
    entry["source_value"] = to_plain(keys[g]);
    entry["target_values"] = targets;
    entries.append(entry);
  }
  // The groups of a categorical column come in category order; the entries are kept ascending, in
  // memory as in the content, so a learnt rule and one read back from its document list them alike.
  py::list source_values;
  for (py::handle entry : entries) source_values.append(item(entry, "source_value"));
  py::list ordered;
  for (std::size_t k : ascending_positions(source_values)) ordered.append(entries[k]);
  self.attr("rare_combinations") = ordered;
  if (py::len(ordered) == 0) return;

  self.attr("constraint_learned") = true;
  py::dict content = self.attr("content");
  content["source_column"] = src_name;
  content["target_column"] = trg_name;
  content["rare_combinations"] = ordered;
}

// The result table is read only where a row is marked: a check without a violation leaves whatever the
// caller passed alone, frame or not.
constexpr const char* kResultRead =
    "read only once a row is to be marked, and refused then unless a pandas frame";

py::object check(py::object self, py::object payload, py::object result_df) {
  return *check_pairs(self, payload, result_df, /*whole_payload=*/false);
}

// The base class drops the incomplete rows before the check. A cell that is missing equals no stored
// value, so the rule's own check reads such a payload whole and marks the same rows, without a pass
// and a frame for the drop; a subclass with its own check, or a case the drop decides differently,
// goes through the base class.
py::object check_all(py::object self, py::object payload, py::object result_df) {
  py::object own = self.attr("_check_violations");
  // The result table is refused, if at all, by the check itself, once it has a row to mark.
  if (PyMethod_Check(own.ptr()) && PyMethod_GET_FUNCTION(own.ptr()) == state().own_check.ptr() &&
      checks_whole_payload(self, payload)) {
    if (py::len(payload) == 0) return py::dict();
    if (std::optional<py::object> info = check_pairs(self, payload, result_df, true)) return *info;
  }
  return state().rule.base.attr("check_violations")(self, payload, result_df);
}

py::dict get_support(py::object, py::object category_counts, py::object totals_rows) {
  const double n = to_real(totals_rows);
  py::dict out;
  for (auto item : py::reinterpret_borrow<py::dict>(category_counts)) {
    // Python's own division reports a division by zero.
    if (n == 0) owned(PyNumber_TrueDivide(item.second.ptr(), totals_rows.ptr()));
    out[item.first] = py::float_(common::support(to_real(item.second), n));
  }
  return out;
}

py::dict get_lift(py::object, py::object src_col_support, py::object trgt_col_support) {
  py::dict out;
  for (auto s : py::reinterpret_borrow<py::dict>(src_col_support)) {
    const double ss = to_real(s.second);
    py::dict row;
    for (auto t : py::reinterpret_borrow<py::dict>(trgt_col_support)) {
      row[t.first] = py::float_(ss * to_real(t.second));
    }
    out[s.first] = row;
  }
  return out;
}

py::dict get_expected_joint_counts(py::object self, py::object src_unique_counts,
                                   py::object trgt_unique_counts, py::object total_rows) {
  const State& st = state();
  py::object support = attr(self, st.support_name);
  py::dict lift = call_method(self, st.lift_name, support(src_unique_counts, total_rows),
                              support(trgt_unique_counts, total_rows));
  const double n = to_real(total_rows);
  const double threshold = read_threshold();
  py::dict out;
  for (auto s : lift) {
    py::dict row;
    for (auto t : py::reinterpret_borrow<py::dict>(s.second)) {
      const double e = common::expected_joint_product(to_real(t.second), n, threshold);
      // Truncated toward zero as int() does, with its errors for infinities and NaN.
      row[t.first] = owned(PyLong_FromDouble(e));
    }
    out[s.first] = row;
  }
  return out;
}

const RuleLayout kLayout{
    kPairCooccurrenceRule,
    "Pairs of categories of a source and a target column that occur together much less often than the "
    "two categories' shares predict; a payload row holding such a pair violates the rule (code "
    "\"ZKVDD9001E\").\n"
    "A pair is rare when its expected count e = int(CATEGORY_PROPORTION_THRESHOLD x source share x target "
    "share x rows) lies strictly between 2 and int(0.02 x rows) and the pair occurs fewer than e times in "
    "the "
    "training rows (0 times included). The bounds hold e, not the pair's own count; a table of fewer than "
    "200 rows has no rare pair.\n"
    "The batch rare-pair rule has no check of its own: load its serialised rule with from_json and check "
    "here.",
    "A new, unlearnt rule: name PAIR_COOCCURRENCE_RULE, kind TWO_COLUMN, src_col_name and trgt_col_name "
    "None, rare_combinations an empty OrderedDict.",
    {{"src_col_name", "source_column", RuleField::Start::kNone},
     {"trgt_col_name", "target_column", RuleField::Start::kNone},
     {"rare_combinations", "rare_combinations", RuleField::Start::kOrderedDict}},
    /*columns_from_fields=*/false,
    /*from_json_dict_only=*/true,
};

}  // namespace

void register_pair_cooccurrence_rule(py::module_& m) {
  State& s = state();
  s.module = m;
  m.attr("OrderedDict") = py::module_::import("collections").attr("OrderedDict");
  s.rule = load_service_rule(m, kPairCooccurrenceRule);
  load_pair_check();
  s.asarray = py::module_::import("numpy").attr("asarray");
  py::module_ pandas = py::module_::import("pandas");
  s.categorical_dtype = pandas.attr("CategoricalDtype");
  s.factorize = pandas.attr("factorize");
  m.attr("CATEGORY_PROPORTION_THRESHOLD") = py::float_(kDefaultThreshold);

  ClassBuilder builder = define_rule_class(
      m, s.rule, kLayout, "A batch rare-pair rule's serialised rule (same content keys) loads here too.");
  s.support_name = interned(builder.mangled("get_support").c_str());
  s.lift_name = interned(builder.mangled("get_lift").c_str());
  builder
      .def(
          "learn_constraints",
          {Param("source_column", column_object_arg({"name", "value_counts"})),
           Param("target_column", column_object_arg({"name", "value_counts"})),
           Param("training_data", Arg::pandas_frame())},
          &learn,
          "Learns the rare pairs of two categorical columns; learnt when at least one pair is rare.\n"
          "source_column: the source column's statistics: any object whose attributes name and "
          "value_counts (a pandas series from category to row count, read and never called) hold them, "
          "such as a DataColumn, a types.SimpleNamespace or a dataclass of the caller's.\n"
          "target_column: the target column's statistics, read likewise: its name and value_counts.\n"
          "Anything else in place of either (an object without one of the two, or whose value_counts is a "
          "method, as a pandas Series' is; a frame, None, a name) raises TypeError naming the argument and "
          "DataColumn.from_series, before anything is set.\n"
          "A name that is no str (a number from a frame's integer column labels, None, bytes; NumPy's "
          "str_ is one) raises TypeError naming the argument and the fix, frame.columns = "
          "frame.columns.astype(str), before anything is set: the rule stores the name in its document, "
          "which takes only a text.\n"
          "training_data: the training table, a pandas frame holding both columns once; all its rows "
          "count, rows with a null count toward no pair. Another kind of frame raises TypeError before "
          "anything is set; a missing column raises KeyError and a column held twice ValueError, each naming "
          "it, after the names and `columns` are set.\n"
          "The entries (by source value) and each entry's target values are in ascending order; "
          "categories of kinds that do not compare (texts beside numbers) are ordered numbers and truth "
          "values first, then texts, then other kinds grouped by type name, each in its own order.\n"
          "A training source category missing from source_column.value_counts raises KeyError.\n"
          "CATEGORY_PROPORTION_THRESHOLD is read from the module at each call. One that makes an expected "
          "count no finite number (NaN, an infinity, or a product beyond the doubles) raises int()'s "
          "ValueError or OverflowError for the first such pair, before any pair is tested. Only the targets "
          "whose expected count can lie between the bounds are tested, so the time grows with the rows and "
          "the categories, not with source x target categories.")
      .def("_check_violations",
           {Param("payload", Arg::pandas_frame()), Param("result_df", Arg::any(kResultRead))}, &check,
           "Marks the payload rows holding a stored rare pair; check_violations is the entry.\n"
           "payload: the complete payload rows, a pandas frame with both rule columns and \"scoring_id\".\n"
           "result_df: the caller's result table, marked through its \"scoring_id\" column; read only once "
           "a row is to be marked, when one that is no pandas frame raises TypeError naming it.\n"
           "Returns the violation info for \"ZKVDD9001E\", or {}: a rule without rare pairs (never learnt, "
           "read back from its own unlearnt document, or learnt without finding one) returns {} for any "
           "payload.")
      .def("check_violations",
           {Param("payload", Arg::pandas_frame()), Param("result_df", Arg::any(kResultRead))}, &check_all,
           "Marks the payload rows whose (source, target) values equal a stored rare pair.\n"
           "payload: a pandas frame with the rule's two columns and a \"scoring_id\" column (a rule column "
           "it lacks raises KeyError naming the rule and the columns it holds).\n"
           "result_df: the caller's result table with a \"scoring_id\" column; each row whose id is that of "
           "a marked payload row gets 1 in the column named by the rule's id (other rows of a new column "
           "hold NaN). result_df is read and checked only once a row is to be marked, before any mark: then "
           "one that is no pandas frame raises TypeError naming it, and a result table of no rows raises "
           "ValueError naming both indexes. When no row is to be marked (no complete payload row, or none "
           "holding a rare pair), {} is returned and result_df, whatever it is, is left untouched.\n"
           "Values match by Python's `==` unchanged: the text \"1\" does not match a stored 1. A stored "
           "text that is a number's own text (\"20\", \"18.0\": a batch rule holds the categories of a "
           "text column so) also matches a number cell equal to it, never a truth value; a stored number "
           "equal to the cell is matched in its place.\n"
           "Payload rows with a missing value in either rule column are dropped before checking.\n"
           "A category unseen in training is not reported: only stored rare pairs are.\n"
           "Returns {rule id: {name, code \"ZKVDD9001E\", parameters [source, target], columns, message}}, "
           "or {} when no row is marked.")
      .def_private("get_support",
                   {Param("category_counts", Arg::exact_dict()), Param("totals_rows", Arg::exact_int())},
                   &get_support,
                   "Share of the rows per category, in the order of category_counts.\n"
                   "category_counts: a dict from category to row count.\n"
                   "totals_rows: the row count to divide by (exactly an int).")
      .def_private(
          "get_lift",
          {Param("src_col_support", Arg::exact_dict()), Param("trgt_col_support", Arg::exact_dict())},
          &get_lift,
          "{source: {target: source share x target share}}.\n"
          "src_col_support: a dict from source category to share.\n"
          "trgt_col_support: a dict from target category to share.")
      .def_private("get_expected_joint_counts",
                   {Param("src_unique_counts", Arg::exact_dict()),
                    Param("trgt_unique_counts", Arg::exact_dict()), Param("total_rows", Arg::exact_int())},
                   &get_expected_joint_counts,
                   "{source: {target: int(lift x CATEGORY_PROPORTION_THRESHOLD x total_rows)}}.\n"
                   "src_unique_counts: a dict from source category to row count.\n"
                   "trgt_unique_counts: a dict from target category to row count.\n"
                   "total_rows: the training table's row count (exactly an int).");
  s.own_check = m.attr("PairCooccurrenceRule").attr("__dict__")["_check_violations"];
}

}  // namespace orvik::bind::service
