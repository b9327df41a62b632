// BandAssigner: how the values of a protected attribute's proxies spread over each of its majority
// and minority groups.
#include <algorithm>
#include <utility>
#include <vector>

#include "bind/class_builder.hpp"
#include "bind/fairness/runtime.hpp"
#include "bind/fairness/runtime_columns.hpp"
#include "bind/fairness/runtime_py.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::fairness {

namespace {

struct State {
  py::module_ module;
};
State& state() { return module_state<State>(); }

py::list value_shares(py::object cls, py::object column, std::size_t rows) {
  std::vector<std::pair<py::object, double>> pairs;
  for (py::handle item : column.attr("value_counts")().attr("items")()) {
    std::vector<py::object> kv = unpack(item, 2);
    pairs.emplace_back(plain_value(kv[0]), to_real(kv[1]) / static_cast<double>(rows));
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (pairs.size() > 10) pairs.resize(10);
  py::dict kept;
  for (auto& [value, share] : pairs) {
    py::object rounded = py_round(py::float_(share), 4);
    if (to_real(rounded) > 0) kept[value] = rounded;
  }
  return cls.attr("get_formatted_correlation_values")(kept);
}

py::list mapping_for_co_related_attributes(py::object cls, py::object dataset, py::object attributes,
                                           py::object bins_map) {
  py::list out;
  const std::size_t rows = py::len(dataset);
  for (py::handle attribute : attributes) {
    py::object values = py::list();
    if (rows > 0) {
      py::object column = dataset[attribute];
      if (is_numeric_column(column)) {
        py::object bins = py::none();
        if (!bins_map.is_none() && contains(bins_map, attribute)) bins = bins_map[attribute];
        values = cls.attr("get_bins_mapping")(dataset, attribute, py::arg("bins") = bins);
      } else {
        values = value_shares(cls, column, rows);
      }
    }
    py::dict entry;
    entry["feature"] = attribute;
    entry["values"] = values;
    out.append(entry);
  }
  return out;
}

py::list bins_mapping(py::object dataset, py::object attribute, py::object bins_count) {
  py::list out;
  const std::size_t rows = py::len(dataset);
  if (compare_true(py::int_(rows), bins_count, Py_LT)) return out;
  py::object bins = patchable(state().module, "general_utils").attr("get_numerical_bins")(dataset, attribute);
  py::object column = dataset[attribute];
  const bool whole = is_numeric_column(column) && compare_true(column.attr("dtype"), py::str("int64"), Py_EQ);
  KeyReader reader;
  for (py::handle bin : bins) {
    py::object lo = bin[py::int_(0)];
    py::object hi = bin[py::int_(1)];
    if (rows == 0) {
      PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
      throw py::error_already_set();
    }
    const std::size_t hits = rows_in_range(column, lo, hi, reader).size();
    py::object share = py_round(py::float_(static_cast<double>(hits) / static_cast<double>(rows)), 4);
    if (!(to_real(share) > 0)) continue;
    py::list edges;
    if (whole) {
      edges.append(py::int_(lo));
      edges.append(py::int_(hi));
    } else {
      edges.append(py_round(py::float_(lo), 2));
      edges.append(py_round(py::float_(hi), 2));
    }
    py::dict entry;
    entry["feature_value"] = edges;
    entry["relative_weight"] = share;
    out.append(entry);
  }
  return out;
}

py::dict numerical_bins(py::object dataset, py::object attributes, py::object bins_count) {
  py::dict out;
  for (py::handle attribute : attributes) {
    py::object column = dataset[attribute];
    if (!is_numeric_column(column)) continue;
    py::object breaks =
        patchable(state().module, "jenkspy").attr("jenks_breaks")(column, py::arg("n_classes") = bins_count);
    py::list bins;
    const std::size_t n = py::len(breaks);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      py::list bin;
      bin.append(py::object(breaks[py::int_(i)]) + py::int_(1));
      bin.append(breaks[py::int_(i + 1)]);
      bins.append(bin);
    }
    out[attribute] = bins;
  }
  return out;
}

// The group mapping of one entry point: `rows_of` selects a group's rows of the sub-table.
template <typename RowsOf>
py::tuple majority_minority(py::object cls, py::object dataset, py::object protected_attribute,
                            py::object co_related_attributes, py::object majority, py::object minority,
                            RowsOf rows_of) {
  py::list head;
  head.append(protected_attribute);
  py::object sub = dataset[owned(PyNumber_Add(head.ptr(), co_related_attributes.ptr()))];
  auto map_groups = [&](py::object groups) {
    py::list mapping;
    for (py::handle group : groups) {
      py::object rows = rows_of(sub, py::reinterpret_borrow<py::object>(group));
      py::object correlations =
          cls.attr("get_mapping_for_co_related_attributes")(rows, co_related_attributes);
      mapping.append(cls.attr("get_correlated_maj_min")(group, correlations));
    }
    return mapping;
  };
  py::list majority_mapping = map_groups(majority);
  py::list minority_mapping = map_groups(minority);
  return py::make_tuple(majority_mapping, minority_mapping);
}

}  // namespace

void register_band_assigner(py::module_& m) {
  state().module = m;
  m.attr("np") = py::module_::import("numpy");
  m.attr("jenkspy") = py::module_::import("jenkspy");
  m.attr("general_utils") = py::module_::import("service.runtime.utils.general_utils");

  ClassBuilder(m, "BandAssigner",
               "Class for utility methods that map the values of correlated attributes over the majority and "
               "minority groups of a protected attribute")
      .def_classmethod(
          "get_indirect_majority_minority_for_categorical_attr",
          {"dataset", "protected_attribute", "co_related_attributes", "majority", "minority"},
          [](py::object cls, py::object dataset, py::object protected_attribute,
             py::object co_related_attributes, py::object majority, py::object minority) {
            return majority_minority(cls, dataset, protected_attribute, co_related_attributes, majority,
                                     minority, [&](py::object sub, py::object group) {
                                       return sub[compare(sub[protected_attribute], group, Py_EQ)];
                                     });
          },
          "Majority and minority mappings for groups that are single values.")
      .def_classmethod(
          "get_mapping_for_co_related_attributes",
          {"dataset", "co_related_attributes", Param("numerical_bins_map", py::none())},
          [](py::object cls, py::object dataset, py::object co_related_attributes,
             py::object numerical_bins_map) {
            return mapping_for_co_related_attributes(cls, dataset, co_related_attributes, numerical_bins_map);
          },
          "Value shares or bins of each correlated attribute over the table's rows.")
      .def_classmethod(
          "get_bins_mapping",
          {"dataset", "attribute", Param("bins", py::none()), Param("bins_count", py::int_(4))},
          [](py::object, py::object dataset, py::object attribute, py::object, py::object bins_count) {
            return bins_mapping(dataset, attribute, bins_count);
          },
          "Shares of the rows in each bin of a numeric attribute.")
      .def_classmethod(
          "get_indirect_majority_minority_for_numerical_attr",
          {"dataset", "protected_attribute", "co_related_attributes", "majority", "minority"},
          [](py::object cls, py::object dataset, py::object protected_attribute,
             py::object co_related_attributes, py::object majority, py::object minority) {
            return majority_minority(cls, dataset, protected_attribute, co_related_attributes, majority,
                                     minority, [&](py::object sub, py::object group) {
                                       py::object values = sub[protected_attribute];
                                       py::object low = compare(values, group[py::int_(0)], Py_GE);
                                       py::object high = compare(values, group[py::int_(1)], Py_LE);
                                       return sub[owned(PyNumber_And(low.ptr(), high.ptr()))];
                                     });
          },
          "Majority and minority mappings for groups that are inclusive numeric ranges.")
      .def_classmethod(
          "get_numerical_bins", {"dataset", "co_related_attributes", Param("bins_count", py::int_(10))},
          [](py::object, py::object dataset, py::object co_related_attributes, py::object bins_count) {
            return numerical_bins(dataset, co_related_attributes, bins_count);
          },
          "Natural-breaks bins of each numeric attribute.")
      .def_classmethod(
          "get_formatted_correlation_values", {"correlation_values"},
          [](py::object, py::object correlation_values) {
            py::list out;
            for (py::handle item : correlation_values.attr("items")()) {
              std::vector<py::object> kv = unpack(item, 2);
              py::dict entry;
              entry["feature_value"] = kv[0];
              entry["relative_weight"] = kv[1];
              out.append(entry);
            }
            return out;
          },
          "Value entries from a mapping of value to share.")
      .def_classmethod(
          "get_correlated_maj_min", {"maj_min_value", "correlations"},
          [](py::object, py::object maj_min_value, py::object correlations) {
            py::dict entry;
            entry["feature_value"] = maj_min_value;
            entry["correlations"] = correlations;
            return entry;
          },
          "One group's entry of a majority/minority mapping.");
}

}  // namespace orvik::bind::fairness
