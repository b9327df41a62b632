// Service rule of rare category pairs of two categorical columns, learnt from an in-memory table.
//
// Learning counts (source, target) pairs in C++ over the codes that pandas' factorize gives, so no
// category-by-category table is built from Python objects; the rarity test is the shared kernel in
// core/common/rare_pairs.hpp. A check is one pass over the payload against a table of the stored pairs,
// matching cells with the runtime's `==` (bind/service/pair_check.hpp).
#include <pybind11/numpy.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/category_counts.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"
#include "bind/service/pair_check.hpp"
#include "bind/service/rule_names.hpp"
#include "core/common/rare_pairs.hpp"
#include "core/service/joint_counts.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;
namespace common = orvik::common;
namespace kernel = orvik::service;

namespace {

constexpr double kDefaultThreshold = 0.1;

struct State {
  py::module_ module;  // CATEGORY_PROPORTION_THRESHOLD is patchable
  bind::RuleClass rule;
  py::object ordered_dict;
  py::object own_check;  // the class's own `_check_violations` function
};

State& state() { return bind::module_state<State>(); }

double read_threshold() {
  return bind::to_real(bind::patchable(state().module, "CATEGORY_PROPORTION_THRESHOLD"));
}

// Codes of pandas' factorize (or of a categorical column), one per row.
std::vector<std::int64_t> as_codes(py::handle codes, std::size_t rows) {
  py::object values = bind::import_cached("numpy").attr("asarray")(codes, py::arg("dtype") = "int64");
  const bind::Column<std::int64_t> c = bind::read_column<std::int64_t>(values, "category codes", rows);
  std::vector<std::int64_t> out(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) out[i] = c[i];
  return out;
}

[[noreturn]] void raise_key_error(py::handle key) {
  // As a mapping lookup raises it: the key itself is the error's argument, even when it is a tuple.
  PyErr_SetObject(PyExc_KeyError, py::make_tuple(key).ptr());
  throw py::error_already_set();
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
  py::object src_values = bind::one_column(training_data, src_name, "training table");
  py::object trg_values = bind::one_column(training_data, trg_name, "training table");
  const bind::CategoryCounts src = bind::read_category_counts(source_column);
  const bind::CategoryCounts trg = bind::read_category_counts(target_column);
  if (total_rows == 0) return;  // no rows: no shares, no pairs
  const double threshold = read_threshold();
  const auto rows = static_cast<std::size_t>(total_rows);

  // Groups of the source column as pandas' groupby forms them: every category of a categorical column
  // in category order, else the distinct non-null values in ascending order.
  py::module_ pd = bind::import_cached("pandas");
  py::object group_keys;
  std::vector<std::int64_t> group_codes;
  if (py::isinstance(src_values.attr("dtype"), pd.attr("CategoricalDtype"))) {
    group_keys = src_values.attr("cat").attr("categories");
    group_codes = as_codes(src_values.attr("cat").attr("codes"), rows);
  } else {
    py::tuple f = pd.attr("factorize")(src_values, py::arg("sort") = true);
    group_codes = as_codes(f[0], rows);
    group_keys = f[1];
  }
  py::list keys = group_keys.attr("tolist")();
  py::tuple tf = pd.attr("factorize")(trg_values);
  std::vector<std::int64_t> trg_codes = as_codes(tf[0], rows);
  py::list trg_uniques = tf[1].attr("tolist")();

  std::vector<double> group_count(py::len(keys), -1.0);
  for (std::size_t g = 0; g < group_count.size(); ++g) {
    const std::int64_t pos = src.find(keys[g]);
    if (pos >= 0) group_count[g] = src.counts[static_cast<std::size_t>(pos)];
  }
  std::vector<std::int32_t> trg_position(py::len(trg_uniques), -1);
  for (std::size_t u = 0; u < trg_position.size(); ++u) {
    trg_position[u] = static_cast<std::int32_t>(trg.find(trg_uniques[u]));
  }

  std::vector<std::vector<std::int32_t>> rare;
  {
    py::gil_scoped_release release;
    kernel::JointCounts joint(group_codes, trg_codes, trg_position, group_count.size(), trg.counts.size());
    rare = kernel::rare_pairs_by_group(joint, group_count, trg.counts, total_rows, threshold);
  }

  py::list entries;
  for (std::size_t g = 0; g < rare.size(); ++g) {
    if (group_count[g] < 0) raise_key_error(keys[g]);  // a category the column statistics lack
    if (rare[g].empty()) continue;
    py::list targets;
    for (std::int32_t t : rare[g]) targets.append(trg.values[static_cast<std::size_t>(t)]);
    py::dict entry;
    entry["source_value"] = bind::to_plain(keys[g]);
    entry["target_values"] = targets;
    entries.append(entry);
  }
  self.attr("rare_combinations") = entries;
  if (py::len(entries) == 0) return;

  self.attr("constraint_learned") = true;
  py::dict content = self.attr("content");
  content["source_column"] = src_name;
  content["target_column"] = trg_name;
  py::list ordered;
  try {
    ordered =
        py::module_::import("builtins")
            .attr("sorted")(
                entries, py::arg("key") = bind::import_cached("operator").attr("itemgetter")("source_value"));
  } catch (py::error_already_set& e) {
    // Categories of different kinds have no common order: keep the groups' order.
    if (!e.matches(PyExc_TypeError)) throw;
    ordered = py::list(entries);
  }
  content["rare_combinations"] = ordered;
}

py::object check(py::object self, py::object payload, py::object result_df) {
  return *bind::service::check_pairs(self, payload, result_df, /*whole_payload=*/false);
}

// The base class drops the incomplete rows before the check. A cell that is missing equals no stored
// value, so the rule's own check reads such a payload whole and marks the same rows, without a pass
// and a frame for the drop; a subclass with its own check, or a case the drop decides differently,
// goes through the base class.
py::object check_all(py::object self, py::object payload, py::object result_df) {
  py::object own = self.attr("_check_violations");
  if (PyMethod_Check(own.ptr()) && PyMethod_GET_FUNCTION(own.ptr()) == state().own_check.ptr() &&
      bind::service::checks_whole_payload(self, payload)) {
    if (py::len(payload) == 0) return py::dict();
    if (std::optional<py::object> info = bind::service::check_pairs(self, payload, result_df, true))
      return *info;
  }
  return state().rule.base.attr("check_violations")(self, payload, result_df);
}

py::dict get_support(py::object, py::object category_counts, py::object totals_rows) {
  bind::require_dict(category_counts, "category_counts");
  bind::require_int(totals_rows, "totals_rows");
  const double n = bind::to_real(totals_rows);
  py::dict out;
  for (auto item : py::reinterpret_borrow<py::dict>(category_counts)) {
    // The runtime's own division reports a division by zero.
    if (n == 0) bind::owned(PyNumber_TrueDivide(item.second.ptr(), totals_rows.ptr()));
    out[item.first] = py::float_(common::support(bind::to_real(item.second), n));
  }
  return out;
}

py::dict get_lift(py::object, py::object src_col_support, py::object trgt_col_support) {
  bind::require_dict(src_col_support, "src_col_support");
  bind::require_dict(trgt_col_support, "trgt_col_support");
  py::dict out;
  for (auto s : py::reinterpret_borrow<py::dict>(src_col_support)) {
    const double ss = bind::to_real(s.second);
    py::dict row;
    for (auto t : py::reinterpret_borrow<py::dict>(trgt_col_support)) {
      row[t.first] = py::float_(ss * bind::to_real(t.second));
    }
    out[s.first] = row;
  }
  return out;
}

py::dict get_expected_joint_counts(py::object self, py::object src_unique_counts,
                                   py::object trgt_unique_counts, py::object total_rows) {
  bind::require_dict(src_unique_counts, "src_unique_counts");
  bind::require_dict(trgt_unique_counts, "trgt_unique_counts");
  bind::require_int(total_rows, "total_rows");
  py::object support = self.attr("_PairCooccurrenceRule__get_support");
  py::dict lift = self.attr("_PairCooccurrenceRule__get_lift")(support(src_unique_counts, total_rows),
                                                               support(trgt_unique_counts, total_rows));
  const double n = bind::to_real(total_rows);
  const double threshold = read_threshold();
  py::dict out;
  for (auto s : lift) {
    py::dict row;
    for (auto t : py::reinterpret_borrow<py::dict>(s.second)) {
      const double e = common::expected_joint_product(bind::to_real(t.second), n, threshold);
      // Truncated toward zero as int() does, with its errors for infinities and NaN.
      row[t.first] = bind::owned(PyLong_FromDouble(e));
    }
    out[s.first] = row;
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(pair_cooccurrence_rule, m) {
  m.doc() = "Service rule of rare category pairs.";
  py::module_ constants = py::module_::import("service.core.constraints.constants");
  State& s = state();
  s.module = m;
  s.rule =
      bind::load_rule_class("service.core.constraints.feature_rule", "service.core.constraints.constants",
                            "PAIR_COOCCURRENCE_RULE", "TWO_COLUMN");
  s.ordered_dict = py::module_::import("collections").attr("OrderedDict");
  m.attr("OrderedDict") = s.ordered_dict;
  bind::service::export_rule_names(m, s.rule);
  m.attr("CATEGORY_PROPORTION_THRESHOLD") = py::float_(kDefaultThreshold);

  bind::ClassBuilder(m, "PairCooccurrenceRule",
                     "Pairs of categories of a source and a target column that occur together much less "
                     "often than the two categories' shares predict.",
                     py::make_tuple(s.rule.base))
      .def("__init__", {},
           [](py::object self) {
             bind::start_rule(self, state().rule);
             self.attr("src_col_name") = py::none();
             self.attr("trgt_col_name") = py::none();
             self.attr("rare_combinations") = state().ordered_dict();
           })
      .def("learn_constraints", {"source_column", "target_column", "training_data"}, &learn,
           "Learns the rare pairs of two categorical columns from their statistics (`name`, `value_counts`) "
           "and the training table.")
      .def("_check_violations", {"payload", "result_df"}, &check,
           "Marks the payload rows holding a rare pair in `result_df` and returns the violation info, or {}.")
      .def("check_violations", {"payload", "result_df"}, &check_all,
           "Marks the rows of the payload's complete rows that hold a rare pair in `result_df` (a table "
           "with a \"scoring_id\" column) and returns the violation info, or {}.")
      .def(
          "to_json", {}, [](py::object self) { return bind::rule_envelope(self); },
          "The serialised rule: name, id, kind, columns and content (the rule's own objects).")
      .def(
          "from_json", {"json_obj"},
          [](py::object self, py::object json_obj) {
            bind::require_dict(json_obj, "json_obj");
            state().rule.base.attr("from_json")(self, json_obj);
            py::object get = self.attr("content").attr("get");
            self.attr("src_col_name") = get("source_column");
            self.attr("trgt_col_name") = get("target_column");
            self.attr("rare_combinations") = get("rare_combinations");
          },
          "Restores the rule from its serialised form (a dict).")
      .def_private("get_support", {"category_counts", "totals_rows"}, &get_support,
                   "Share of the rows per category.")
      .def_private("get_lift", {"src_col_support", "trgt_col_support"}, &get_lift,
                   "Product of the shares of every source and target category.")
      .def_private("get_expected_joint_counts", {"src_unique_counts", "trgt_unique_counts", "total_rows"},
                   &get_expected_joint_counts, "Expected joint row count of every category pair.");
  s.own_check = m.attr("PairCooccurrenceRule").attr("__dict__")["_check_violations"];
}
