// Batch rule on one categorical or discrete column: the training categories with their row counts,
// and payload values that match none of them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bind/batch/constraint_utils.hpp"
#include "bind/batch/payload_column.hpp"
#include "bind/batch/rule_kinds.hpp"
#include "bind/batch/rule_modules.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"
#include "bind/rule_state.hpp"

namespace orvik::bind::batch {

namespace {

// Sets the rule's columns to this one column's name before generate_id runs, so the id is
// generated with that column in place. It then stores each category's count under its processed
// key; training_data is never read.
void learn_constraints(py::object self, py::object column, py::object training_data) {
  py::list columns;
  columns.append(column.attr("name"));
  self.attr("columns") = columns;
  self.attr("generate_id")();
  py::dict distribution;
  // Categories whose processed keys are equal share one entry, and the later count replaces the
  // earlier. An empty value_counts still gives a learnt rule, with an empty distribution.
  for (auto item : py::dict(column.attr("value_counts").attr("to_dict")())) {
    distribution[get_processed_key(item.first)] = item.second;
  }
  self.attr("content")[py::str("frequency_distribution")] = distribution;
  // Only a rule whose content is complete counts as learnt.
  self.attr("constraint_learned") = true;
}

void check_violations(py::object self, py::object payload, py::object result_df) {
  py::object distribution = bind::needed_content(self, "frequency_distribution");
  std::vector<py::object> keys;
  // Keys are kept as text, the form the payload's values are compared against.
  for (py::handle k : distribution) keys.push_back(py::str(k));
  py::object values =
      bind::one_column(payload, self.attr("columns")[py::int_(0)], bind::rule_column_use("payload", self));
  py::object id = self.attr("id");
  py::object index = values.attr("index");
  // The result frame's index is checked against the payload's before any work. aligned then
  // decides whether the flags go in as a bare array or as a series on the payload's index.
  const bool aligned = require_payload_index(result_df, index, self);

  // When the values can be coded against the keys, a negative code marks a value that matches no
  // key. This path writes one flag per row and skips the text comparison below.
  std::optional<PendingCodes> codes = pending_key_codes(values, keys);
  if (codes) {
    py::array_t<bool> unknown = truth_array(codes->size());
    std::uint8_t* out = bytes_of(unknown);
    {
      // out points into an array made while the GIL was held, so the loop over codes and output
      // bytes runs without it.
      py::gil_scoped_release release;
      const std::size_t n = codes->size();
      codes->visit([&](const auto& code) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(code(i) < 0);
      });
    }
    // Rows in the payload's order are written as they are; others by their labels.
    result_df[id] = aligned ? py::object(unknown) : truth_series(unknown, index);
    return;
  }
  py::list key_list;
  for (const py::object& k : keys) key_list.append(k);
  // A missing value matches no key, whatever its text.
  py::object texts = values.attr("astype")(builtin_type(PyUnicode_Type));
  py::object unknown = (~texts.attr("isin")(key_list)) | cached_attr("pandas", "isna")(values);
  // pandas' own columns (Sparse) answer in their own type; the rule's column holds NumPy truth values.
  result_df[id] = plain_inside(std::move(unknown), values);
}

}  // namespace

void register_label_share_rule(py::module_& m) {
  py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  py::module_::import("orvik_dralk_utils.drift.batch.constraints.column");

  // The class keeps a reference to its layout.
  static const RuleLayout layout{
      .kind = kRuleKinds[kLabelShare],
      .doc =
          "The training categories of one column with their row counts (content "
          "\"frequency_distribution\": category key -> rows); payload values that match none of "
          "the keys are violations.",
      .init_doc = kNewRuleDoc,
      .fields = {},
      .to_json_doc = kToJsonDoc,
      .from_json_doc = kFromJsonDoc};
  // The class is built from the kLabelShare members and the static layout, then given its learning
  // and checking methods.
  define_rule_class(m, rule_members_of(kLabelShare), layout)
      .def("learn_constraints",
           {Param("column", Arg::instance(kColumnStatistics)), Param("training_data", Arg::any("not read"))},
           &learn_constraints,
           "Takes the categories and their row counts from the column's statistics.\n"
           "column: the column's DataColumn, with its `value_counts`.\n"
           "training_data: not used.")
      .def(
          "_check_violations",
          {Param("payload", Arg::pandas_frame()), Param("result_df", Arg::pandas_frame())}, &check_violations,
          "Marks the payload rows whose value matches no stored category (missing values included): a value "
          "matches the key that is its text, and a number (not a truth value) also a key that is the text of "
          "an equal number (\"20\" matches 20.0, \"18.0\" matches 18). A missing value (None, NaN, pd.NA, "
          "pd.NaT) matches no key: the keys \"None\", \"nan\", \"<NA>\" and \"NaT\" match those texts only.\n"
          "payload: pandas frame holding the rule's column.\n"
          "result_df: pandas frame on the payload's index (another index raises ValueError, naming both); "
          "the "
          "check writes its own column named by the rule's id.");
}

}  // namespace orvik::bind::batch
