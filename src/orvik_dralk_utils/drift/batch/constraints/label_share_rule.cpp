// Batch rule on one categorical or discrete column: the training categories with their row counts,
// and payload values whose text is none of them.
#include <cstdint>
#include <vector>

#include "bind/batch/payload_column.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;
namespace column = orvik::bind::batch;

namespace {

struct State {
  bind::RuleClass rule;
  py::object get_processed_key;
};

State& ctx() { return bind::module_state<State>(); }

void learn_constraints(py::object self, py::object column, py::object training_data) {
  py::list columns;
  columns.append(column.attr("name"));
  self.attr("columns") = columns;
  self.attr("generate_id")();
  py::dict distribution;
  for (auto item : py::dict(column.attr("value_counts").attr("to_dict")())) {
    distribution[ctx().get_processed_key(item.first)] = item.second;
  }
  self.attr("content")[py::str("frequency_distribution")] = distribution;
  // Only a rule whose content is complete counts as learnt.
  self.attr("constraint_learned") = true;
}

void check_violations(py::object self, py::object payload, py::object result_df) {
  py::object distribution = self.attr("content")[py::str("frequency_distribution")];
  std::vector<py::object> keys;
  for (py::handle k : distribution) keys.push_back(py::str(k));
  py::object values = bind::one_column(payload, self.attr("columns")[py::int_(0)], "payload");
  py::object id = self.attr("id");

  std::optional<column::PendingCodes> codes = column::pending_key_codes(values, keys);
  if (codes) {
    py::array_t<bool> unknown = column::truth_array(codes->size());
    std::uint8_t* out = column::bytes_of(unknown);
    {
      py::gil_scoped_release release;
      const std::size_t n = codes->size();
      codes->visit([&](const auto& code) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(code(i) < 0);
      });
    }
    if (column::same_index(result_df, values.attr("index"))) {
      result_df[id] = unknown;  // every result row has its payload row: nothing to fill
      return;
    }
    result_df[id] = column::truth_series(unknown, values.attr("index"));
  } else {
    py::list key_list;
    for (const py::object& k : keys) key_list.append(k);
    py::object texts = values.attr("astype")(bind::import_cached("builtins").attr("str"));
    result_df[id] = ~texts.attr("isin")(key_list);
  }
  // Rows of the result table that the payload lacks count as violations.
  result_df[id] = result_df[id].attr("fillna")(true);
}

py::dict to_json(py::object self) { return bind::rule_envelope(self); }

}  // namespace

PYBIND11_MODULE(label_share_rule, m) {
  m.doc() = "Batch rule of the categories of one categorical or discrete column.";
  py::module_ utils = py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  py::module_::import("orvik_dralk_utils.drift.batch.constraints.column");
  State& c = ctx();
  c.rule = bind::load_rule_class("orvik_dralk_utils.drift.batch.constraints.feature_rule",
                                 "orvik_dralk_utils.drift.batch.util.constants", "LABEL_SHARE_RULE",
                                 "SINGLE_COLUMN");
  c.get_processed_key = utils.attr("get_processed_key");

  bind::ClassBuilder(m, "LabelShareRule",
                     "The training categories of one column with their row counts (content "
                     "\"frequency_distribution\": category key -> rows); payload values whose text is none "
                     "of the keys are violations.",
                     py::make_tuple(c.rule.base))
      .def(
          "__init__", {}, [](py::object self) { bind::start_rule(self, ctx().rule); },
          "A new, unlearnt rule with a random id; learn_constraints or from_json fills it.")
      .def("learn_constraints", {"column", "training_data"}, &learn_constraints,
           "Takes the categories and their row counts from the column's statistics.\n"
           "column: the column's DataColumn, with its `value_counts`.\n"
           "training_data: not used.")
      .def(
          "_check_violations", {"payload", "result_df"}, &check_violations,
          "Marks the payload rows whose value's text is no stored category (missing values included).\n"
          "payload: pandas frame holding the rule's column.\n"
          "result_df: pandas frame sharing the payload's index; the check writes its own column named by the "
          "rule's id, True also for result rows that the payload lacks.")
      .def("to_json", {}, &to_json,
           "The serialised rule: name, id, kind, columns and content (the rule's own objects).")
      .def(
          "from_json", {"json_obj"},
          [](py::object self, py::object json_obj) { ctx().rule.base.attr("from_json")(self, json_obj); },
          "Restores the rule from its serialised form; it then counts as learnt.\n"
          "json_obj: a mapping as to_json writes it, read back from JSON or not.");
}
