// Parts of the joint miner module: the partition pass that Spark runs on every partition, and the
// builders that turn the collected partition records into batch rules on the driver.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"

namespace orvik::bind::batch::joint_miner {

namespace py = pybind11;

// The Python objects the miner uses, taken once when the module loads.
struct State {
  py::object logger;
  py::object pair_rule;         // batch PairCooccurrenceRule
  py::object label_share_rule;  // LabelShareRule
  py::object grouped_band_rule;
  py::object value_band_rule;
  py::object get_processed_key;
  py::object get_primitive_value;  // the plain numbers that Range.to_json writes
  py::object json_loads;
  py::object json_dumps;
  py::object sorted;
  // Keys of the partition records and of the spans, made once.
  py::object k_min, k_max, k_count;
};

inline State& state() { return module_state<State>(); }

void joint_miner_log(const char* level, const py::object& message);

// "<text>, <local time>." lines that open and close a section.
void joint_miner_log_timed(const char* text);

void register_joint_miner_constructor(ClassBuilder& miner);
void register_joint_miner_partition(ClassBuilder& miner);
void register_joint_miner_single_builders(ClassBuilder& miner);
void register_joint_miner_grouped_builder(ClassBuilder& miner);
void register_joint_miner_pair_builder(ClassBuilder& miner);

// The accumulator of one (source, target) column pair, added in first-met order; `index` maps the
// pair, keyed by both names so no two pairs can collide, to its position in `accs`.
template <typename Acc>
Acc& pair_slot(py::dict& index, std::vector<Acc>& accs, const py::object& source, const py::object& target) {
  py::tuple key = py::make_tuple(source, target);
  py::object at = index.attr("get")(key);
  if (at.is_none()) {
    at = py::int_(accs.size());
    index[key] = at;
    accs.emplace_back();
    accs.back().source = source;
    accs.back().target = target;
  }
  return accs[at.cast<std::size_t>()];
}

}  // namespace orvik::bind::batch::joint_miner
