// Service rule of rare category pairs of two categorical columns, learnt from an in-memory table.
//
// Learning counts (source, target) pairs in C++ over the codes that pandas' factorize gives, so no
// category-by-category table is built from Python objects; the rarity test is the shared kernel in
// core/rare_pairs.hpp. A check is one pass over the payload against a hash set of the stored pairs,
// matching cells with the runtime's `==` (bind/value_index.hpp).
#include <pybind11/numpy.h>

#include <cstdint>
#include <vector>

#include "bind/class_builder.hpp"
#include "bind/payload_rows.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"
#include "bind/value_index.hpp"
#include "core/rare_pairs.hpp"
#include "core/rules/cell_ids.hpp"
#include "core/rules/joint_counts.hpp"
#include "core/rules/value_table.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;
namespace core = orvik::core;
namespace rules = orvik::rules;

namespace {

constexpr double kDefaultThreshold = 0.1;

// Category -> row count from a column object's value counts, by ascending category.
struct Categories {
  py::list values;             // the categories, as plain Python values
  std::vector<double> counts;  // their row counts
  py::dict position;           // category -> position, by the runtime's equality
};

Categories read_categories(py::handle column) {
  py::dict counts = column.attr("value_counts").attr("sort_index")().attr("to_dict")();
  Categories c;
  c.counts.reserve(py::len(counts));
  for (auto item : counts) {
    py::object value = bind::to_plain(item.first);
    c.position[item.first] = py::int_(py::len(c.values));
    c.values.append(value);
    c.counts.push_back(bind::to_real(item.second));
  }
  return c;
}

double read_threshold(const py::module_& m) { return bind::to_real(m.attr("CATEGORY_PROPORTION_THRESHOLD")); }

std::vector<std::int64_t> as_codes(py::handle codes) {
  auto a = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(codes);
  if (!a) throw py::error_already_set();
  return std::vector<std::int64_t>(a.data(), a.data() + a.size());
}

[[noreturn]] void raise_key_error(py::handle key) {
  // As a mapping lookup raises it: the key itself is the error's argument, even when it is a tuple.
  PyErr_SetObject(PyExc_KeyError, py::make_tuple(key).ptr());
  throw py::error_already_set();
}

void learn(const py::module_& m, py::object self, py::object source_column, py::object target_column,
           py::object training_data) {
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
  py::object src_values = training_data[src_name];
  py::object trg_values = training_data[trg_name];
  Categories src = read_categories(source_column);
  Categories trg = read_categories(target_column);
  if (total_rows == 0) return;  // no rows: no shares, no pairs
  const double threshold = read_threshold(m);

  // Groups of the source column as pandas' groupby forms them: every category of a categorical column
  // in category order, else the distinct non-null values in ascending order.
  py::module_ pd = bind::import_cached("pandas");
  py::object group_keys;
  std::vector<std::int64_t> group_codes;
  if (py::isinstance(src_values.attr("dtype"), pd.attr("CategoricalDtype"))) {
    group_keys = src_values.attr("cat").attr("categories");
    group_codes = as_codes(src_values.attr("cat").attr("codes"));
  } else {
    py::tuple f = pd.attr("factorize")(src_values, py::arg("sort") = true);
    group_codes = as_codes(f[0]);
    group_keys = f[1];
  }
  py::list keys = group_keys.attr("tolist")();
  py::tuple tf = pd.attr("factorize")(trg_values);
  std::vector<std::int64_t> trg_codes = as_codes(tf[0]);
  py::list trg_uniques = tf[1].attr("tolist")();

  std::vector<double> group_count(py::len(keys), -1.0);
  for (std::size_t g = 0; g < group_count.size(); ++g) {
    PyObject* pos = PyDict_GetItemWithError(src.position.ptr(), keys[g].ptr());
    if (pos == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (pos != nullptr)
      group_count[g] = src.counts[py::reinterpret_borrow<py::int_>(pos).cast<std::size_t>()];
  }
  std::vector<std::int32_t> trg_position(py::len(trg_uniques), -1);
  for (std::size_t u = 0; u < trg_position.size(); ++u) {
    PyObject* pos = PyDict_GetItemWithError(trg.position.ptr(), trg_uniques[u].ptr());
    if (pos == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (pos != nullptr) trg_position[u] = py::reinterpret_borrow<py::int_>(pos).cast<std::int32_t>();
  }

  std::vector<std::vector<std::int32_t>> rare;
  {
    py::gil_scoped_release release;
    rules::JointCounts joint(group_codes, trg_codes, trg_position, group_count.size(), trg.counts.size());
    rare = rules::rare_pairs_by_group(joint, group_count, trg.counts, total_rows, threshold);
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
  py::object combinations = self.attr("rare_combinations");
  // A rule restored from the envelope of a rule that learnt nothing has no pairs to look for.
  if (combinations.is_none()) return py::dict();

  bind::ValueIndex sources, targets;
  rules::PairSet pairs;
  std::size_t listed = 0;
  for (py::handle entry : combinations) {
    py::object get = entry.attr("get");
    const std::int32_t sid = sources.add(get("source_value"));
    for (py::handle target : get("target_values")) {
      ++listed;
      const std::int32_t tid = targets.add(target);
      if (sid >= 0 && tid >= 0) pairs.insert(sid, tid);
    }
  }
  if (listed == 0) return py::dict();
  py::object src_column = payload[self.attr("src_col_name")];
  py::object trg_column = payload[self.attr("trgt_col_name")];
  py::object scoring = payload["scoring_id"];
  if (pairs.size() == 0) return py::dict();

  const std::vector<std::int32_t> sids = sources.encode(src_column);
  const std::vector<std::int32_t> tids = targets.encode(trg_column);
  std::vector<std::uint8_t> hit;
  std::vector<std::int64_t> unresolved;
  {
    py::gil_scoped_release release;
    rules::match_pairs(sids, tids, pairs, hit, unresolved);
  }
  if (!unresolved.empty()) {
    py::array src_cells = bind::column_objects(src_column);
    py::array trg_cells = bind::column_objects(trg_column);
    auto cell = [](const py::array& cells, std::int64_t row) {
      return py::handle(*reinterpret_cast<PyObject* const*>(static_cast<const char*>(cells.data()) +
                                                            row * cells.strides(0)));
    };
    std::vector<std::int32_t> s_ids, t_ids;
    for (std::int64_t row : unresolved) {
      const auto r = static_cast<std::size_t>(row);
      s_ids.clear();
      t_ids.clear();
      if (sids[r] >= 0)
        s_ids.push_back(sids[r]);
      else
        sources.resolve(cell(src_cells, row), s_ids);
      if (s_ids.empty()) continue;
      if (tids[r] >= 0)
        t_ids.push_back(tids[r]);
      else
        targets.resolve(cell(trg_cells, row), t_ids);
      for (std::int32_t s : s_ids) {
        for (std::int32_t t : t_ids) hit[r] |= pairs.contains(s, t);
      }
    }
  }

  std::vector<std::int64_t> positions;
  for (std::size_t i = 0; i < hit.size(); ++i) {
    if (hit[i]) positions.push_back(static_cast<std::int64_t>(i));
  }
  if (positions.empty()) return py::dict();
  bind::mark_scoring_rows(result_df, result_df["scoring_id"], scoring, positions, self.attr("id"));
  return self.attr("get_violation_info")("ZKVDD9001E", self.attr("columns"));
}

}  // namespace

PYBIND11_MODULE(pair_cooccurrence_rule, m) {
  m.doc() = "Service rule of rare category pairs.";
  py::module_ constants = py::module_::import("service.core.constraints.constants");
  py::object base = py::module_::import("service.core.constraints.feature_rule").attr("FeatureRule");
  m.attr("OrderedDict") = py::module_::import("collections").attr("OrderedDict");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("DataColumn") = py::module_::import("service.core.constraints.column").attr("DataColumn");
  m.attr("ConstraintKind") = constants.attr("ConstraintKind");
  m.attr("ConstraintName") = constants.attr("ConstraintName");
  m.attr("FeatureRule") = base;
  m.attr("CATEGORY_PROPORTION_THRESHOLD") = py::float_(kDefaultThreshold);
  py::object name = constants.attr("ConstraintName").attr("PAIR_COOCCURRENCE_RULE");
  py::object kind = constants.attr("ConstraintKind").attr("TWO_COLUMN");
  py::object ordered_dict = m.attr("OrderedDict");

  bind::ClassBuilder(m, "PairCooccurrenceRule", py::make_tuple(base),
                     "Pairs of categories of a source and a target column that occur together much less "
                     "often than the two categories' shares predict.")
      .def_with_signature("__init__", {"self"},
                          [base, name, kind, ordered_dict](py::object self) {
                            base.attr("__init__")(self, name, kind);
                            self.attr("src_col_name") = py::none();
                            self.attr("trgt_col_name") = py::none();
                            self.attr("rare_combinations") = ordered_dict();
                          })
      .def(
          "learn_constraints",
          [m](py::object self, py::object source_column, py::object target_column, py::object training_data) {
            learn(m, self, source_column, target_column, training_data);
          },
          py::arg("source_column"), py::arg("target_column"), py::arg("training_data"),
          "Learns the rare pairs of two categorical columns from their statistics (`value_counts`) and the "
          "training table.")
      .def("_check_violations", &check, py::arg("payload"), py::arg("result_df"),
           "Marks the payload rows holding a rare pair in `result_df` and returns the violation info, or {}.")
      .def(
          "to_json", [](py::object self) { return bind::rule_envelope(self); },
          "The serialised rule: name, id, kind, columns and content (the rule's own objects).")
      .def(
          "from_json",
          [base](py::object self, py::object json_obj) {
            bind::require_dict(json_obj, "json_obj");
            base.attr("from_json")(self, json_obj);
            py::object get = self.attr("content").attr("get");
            self.attr("src_col_name") = get("source_column");
            self.attr("trgt_col_name") = get("target_column");
            self.attr("rare_combinations") = get("rare_combinations");
          },
          py::arg("json_obj"), "Restores the rule from its serialised form.")
      .def(
          "_PairCooccurrenceRule__get_support",
          [](py::object, py::object category_counts, py::object totals_rows) {
            bind::require_dict(category_counts, "category_counts");
            bind::require_int(totals_rows, "totals_rows");
            const double n = bind::to_real(totals_rows);
            py::dict out;
            for (auto item : py::reinterpret_borrow<py::dict>(category_counts)) {
              if (n == 0) {
                // The runtime's own division reports it.
                py::object r = py::reinterpret_steal<py::object>(
                    PyNumber_TrueDivide(item.second.ptr(), totals_rows.ptr()));
                if (!r) throw py::error_already_set();
              }
              out[item.first] = py::float_(core::support(bind::to_real(item.second), n));
            }
            return out;
          },
          py::arg("category_counts"), py::arg("totals_rows"))
      .def(
          "_PairCooccurrenceRule__get_lift",
          [](py::object, py::object src_col_support, py::object trgt_col_support) {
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
          },
          py::arg("src_col_support"), py::arg("trgt_col_support"))
      .def(
          "_PairCooccurrenceRule__get_expected_joint_counts",
          [m](py::object self, py::object src_unique_counts, py::object trgt_unique_counts,
              py::object total_rows) {
            bind::require_dict(src_unique_counts, "src_unique_counts");
            bind::require_dict(trgt_unique_counts, "trgt_unique_counts");
            bind::require_int(total_rows, "total_rows");
            py::object get_support = self.attr("_PairCooccurrenceRule__get_support");
            py::dict lift = self.attr("_PairCooccurrenceRule__get_lift")(
                get_support(src_unique_counts, total_rows), get_support(trgt_unique_counts, total_rows));
            const double n = bind::to_real(total_rows);
            const double threshold = read_threshold(m);
            py::dict out;
            for (auto s : lift) {
              py::dict row;
              for (auto t : py::reinterpret_borrow<py::dict>(s.second)) {
                const double e = core::expected_joint_product(bind::to_real(t.second), n, threshold);
                // Truncated toward zero as int() does, with its errors for infinities and NaN.
                py::object count = py::reinterpret_steal<py::object>(PyLong_FromDouble(e));
                if (!count) throw py::error_already_set();
                row[t.first] = count;
              }
              out[s.first] = row;
            }
            return out;
          },
          py::arg("src_unique_counts"), py::arg("trgt_unique_counts"), py::arg("total_rows"));
}
