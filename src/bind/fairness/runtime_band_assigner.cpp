// BandAssigner: how the values of a protected attribute's proxies spread over each of its majority
// and minority groups.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "bind/argument_kinds.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/fairness/fairness.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::fairness {

namespace {

// What band_assigner resolves while it loads; the module itself serves `general_utils`, the outside
// binning that a deployment or a test may replace, read at every use.
struct State {
  py::module_ module;
  py::object jenkspy;
  py::object numpy;
};
State& state() { return module_state<State>(); }

// The correlated attributes, as the column check names them.
const ColumnUse kAttributeUse("table", "a correlated attribute");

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
  const std::size_t rows = py::len(dataset);
  // A group without rows reads no column, so each of its attributes gets empty values, as before.
  if (rows > 0) require_columns(dataset, attributes, kAttributeUse);
  py::list out;
  for (py::handle attribute : attributes) {
    py::object values = py::list();
    if (rows > 0) {
      py::object column = plain_column(one_column(dataset, attribute, kAttributeUse));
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

// A table with too few rows gets no bins, whatever attribute is named: it is never read then.
std::optional<py::object> too_few_rows_step(py::handle, const py::tuple& given) {
  if (compare_true(py::int_(py::len(given[0])), given[3], Py_LT)) return py::list();
  return std::nullopt;
}

constexpr FirstStep kTooFewRowsStep{
    &too_few_rows_step, "a dataset of fewer than bins_count rows returns [] before attribute is checked"};

py::list bins_mapping(py::object dataset, py::object attribute, py::object bins_count) {
  py::list out;
  // A table of fewer than bins_count rows was answered by the first step.
  const std::size_t rows = py::len(dataset);
  py::object column = plain_column(one_column(dataset, attribute, {"table", "the attribute to bin"}));
  py::object bins = patchable(state().module, "general_utils").attr("get_numerical_bins")(dataset, attribute);
  const bool whole = is_numeric_column(column) && compare_true(column.attr("dtype"), py::str("int64"), Py_EQ);
  KeyReader reader;
  for (py::handle bin : bins) {
    py::object lo = bin[py::int_(0)];
    py::object hi = bin[py::int_(1)];
    if (rows == 0) raise(PyExc_ZeroDivisionError, py::str("division by zero"));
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
  // The natural-breaks library takes a plain int only (a NumPy integer is refused there).
  const py::int_ classes(require_count(bins_count, "bins_count"));
  require_columns(dataset, attributes, kAttributeUse);
  py::dict out;
  for (py::handle attribute : attributes) {
    py::object column = plain_column(one_column(dataset, attribute, kAttributeUse));
    if (!is_numeric_column(column)) continue;
    // Natural breaks are drawn from values; jenkspy's own refusal of none names no argument.
    if (py::len(dataset) == 0) {
      raise(PyExc_ValueError, argument_label("dataset") + " has no rows, so the numeric attribute " +
                                  short_repr(attribute) +
                                  " has no values to draw natural breaks from: get_numerical_bins needs a "
                                  "table with rows.");
    }
    // More classes than distinct values cannot be drawn; the library's refusal names neither the count
    // nor the attribute. A column with a value that is not finite is left to the library's own refusal,
    // which comes first there.
    py::object values = column.attr("to_numpy")();
    if (truthy(state().numpy.attr("isfinite")(values).attr("all")())) {
      const std::size_t distinct = py::len(state().numpy.attr("unique")(values));
      if (classes.cast<std::size_t>() > distinct) {
        raise(PyExc_ValueError, argument_label("bins_count") + " is " + short_repr(bins_count) +
                                    ", more classes than the " + std::to_string(distinct) +
                                    " distinct values of the attribute " + short_repr(attribute) +
                                    " can form: pass at most " + std::to_string(distinct) + ".");
      }
    }
    py::object breaks = state().jenkspy.attr("jenks_breaks")(column, py::arg("n_classes") = classes);
    // The first bin starts at the lowest break, so the column's minimum lies in it. On a column of
    // whole numbers each later bin starts one above the break that ends the bin before it; on a
    // column of reals every bin starts at its break, since one above may lie past its upper edge.
    const bool whole = compare_true(column.attr("dtype"), py::str("int64"), Py_EQ);
    py::list bins;
    const std::size_t n = py::len(breaks);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      py::object lower = breaks[py::int_(i)];
      if (whole && i > 0) lower = lower + py::int_(1);
      py::list bin;
      bin.append(lower);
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
  // A text would be read letter by letter (as names, or as groups), and a column the table lacks would
  // be named by pandas' bare KeyError; both are said before any group is mapped.
  require_value_list(majority, "majority", "groups");
  require_value_list(minority, "minority", "groups");
  require_columns(dataset, py::make_tuple(protected_attribute), {"table", "the protected attribute"});
  require_columns(dataset, co_related_attributes, kAttributeUse);
  py::list head;
  head.append(protected_attribute);
  py::object listed = owned(PyNumber_Add(head.ptr(), co_related_attributes.ptr()));
  // A name listed twice (an attribute given twice, or the protected attribute among its correlated ones)
  // is read once, and each listing gets its correlation, as the batch mapping and the distribution rows
  // treat a repeated name.
  py::list names;
  for (py::handle name : listed) {
    if (!contains(names, name)) names.append(name);
  }
  // The checks above refused a name the table holds twice, so each name selects one column.
  py::object sub = dataset[names];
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

// The groups of the protected attribute: a list of values (ranges for a number-valued attribute), refused
// as a single text with the fix by the entry.
constexpr const char* kGroups = "a list of groups, checked by the entry with the fix for a single text";

void register_band_assigner(py::module_& m) {
  m.attr("np") = py::module_::import("numpy");
  m.attr("jenkspy") = py::module_::import("jenkspy");
  state().module = m;
  state().jenkspy = m.attr("jenkspy");
  state().numpy = m.attr("np");
  m.attr("general_utils") = py::module_::import("service.runtime.utils.general_utils");

  ClassBuilder(
      m, "BandAssigner",
      "Class for utility methods that map the values of correlated attributes over the majority and "
      "minority groups of a protected attribute\n"
      "\n"
      "Majority/minority mapping: one {\"feature_value\": group as given, \"correlations\": [...]} "
      "per group, in the groups' order.\n"
      "Correlation: {\"feature\": attribute, \"values\": [{\"feature_value\": value or "
      "[lower, upper] bin, \"relative_weight\": share of the group's rows, rounded to 4 places}]}.\n"
      "int64 and float64 attributes (NumPy's element types) are binned by general_utils.get_numerical_bins "
      "(groups of at least 4 rows); every other attribute (bool, boolean, Int64, Float64, int32, float32, "
      "category ...) lists its ten largest value shares as pandas' value_counts reports them (a category's "
      "equal shares in the category's order), missing values left out. A string column is read as the "
      "object column of its texts.\n"
      "Bin edges are stored as integers on int64 columns and rounded to 2 places on float64 columns; "
      "a bin holds the rows from its lower to its upper edge, both included.\n"
      "A frame of another kind (a Spark frame, a column, None) where a pandas frame goes raises TypeError "
      "naming the argument, the kind it takes and the kind given, and a column name the frame holds twice "
      "ValueError naming it, before any work.")
      .def_classmethod(
          "get_indirect_majority_minority_for_categorical_attr",
          {Param("dataset", Arg::pandas_frame()), Param("protected_attribute", Arg::column_name().or_none()),
           Param("co_related_attributes", Arg::column_list()), Param("majority", Arg::any(kGroups)),
           Param("minority", Arg::any(kGroups))},
          [](py::object cls, py::object dataset, py::object protected_attribute,
             py::object co_related_attributes, py::object majority, py::object minority) {
            return majority_minority(
                cls, dataset, protected_attribute, co_related_attributes, majority, minority,
                [&](py::object sub, py::object group) {
                  return sub[compare(plain_column(sub[protected_attribute]), group, Py_EQ)];
                });
          },
          "Majority and minority mappings for groups that are single values.\n"
          "\n"
          "dataset: pandas frame with the protected attribute and the correlated attributes, each held once "
          "(a name held twice raises ValueError naming it); not changed.\n"
          "protected_attribute: the protected attribute's column name.\n"
          "co_related_attributes: list of the correlated attributes' column names; a name listed twice is "
          "read once and mapped at each listing.\n"
          "A text given for co_related_attributes, majority or minority raises TypeError naming it, and a "
          "column the table lacks KeyError naming it and the columns held, before any group is mapped.\n"
          "majority, minority: lists of groups, each a value of the protected attribute.\n"
          "Returns (majority mapping, minority mapping).")
      .def_classmethod(
          "get_mapping_for_co_related_attributes",
          {Param("dataset", Arg::pandas_frame()), Param("co_related_attributes", Arg::column_list()),
           Param("numerical_bins_map", py::none(), Arg::any("a mapping of attribute to bins, or None"))},
          &mapping_for_co_related_attributes,
          "The correlations of one group.\n"
          "\n"
          "dataset: pandas frame of the group's rows.\n"
          "co_related_attributes: the correlated attributes' column names; a text raises TypeError, and a "
          "column that a frame with rows lacks KeyError naming it.\n"
          "numerical_bins_map: mapping of attribute to bins; accepted, does not change the result.\n"
          "Returns one {\"feature\", \"values\"} correlation per attribute, in order.")
      .def_classmethod(
          "get_bins_mapping", kTooFewRowsStep,
          {Param("dataset", Arg::pandas_frame().read_by_first_step()),
           Param("attribute", Arg::column_name().or_none()), Param("bins", py::none(), Arg::any("not read")),
           Param("bins_count", py::int_(4), Arg::real_number().read_by_first_step())},
          [](py::object dataset, py::object attribute, py::object, py::object bins_count) {
            return bins_mapping(dataset, attribute, bins_count);
          },
          "The value entries of the bins of one int64 or float64 attribute.\n"
          "\n"
          "dataset: pandas frame of one group's rows.\n"
          "attribute: the column name; KeyError naming it when a frame of at least bins_count rows lacks "
          "it; not looked at for a frame of fewer rows.\n"
          "bins: not used; the bins come from general_utils.get_numerical_bins.\n"
          "bins_count: a frame with fewer rows gets no bins; a text raises TypeError.\n"
          "Returns one entry per bin that holds rows, in the bins' order.")
      .def_classmethod(
          "get_indirect_majority_minority_for_numerical_attr",
          {Param("dataset", Arg::pandas_frame()), Param("protected_attribute", Arg::column_name().or_none()),
           Param("co_related_attributes", Arg::column_list()), Param("majority", Arg::any(kGroups)),
           Param("minority", Arg::any(kGroups))},
          [](py::object cls, py::object dataset, py::object protected_attribute,
             py::object co_related_attributes, py::object majority, py::object minority) {
            return majority_minority(cls, dataset, protected_attribute, co_related_attributes, majority,
                                     minority, [&](py::object sub, py::object group) {
                                       py::object values = plain_column(sub[protected_attribute]);
                                       py::object low = compare(values, group[py::int_(0)], Py_GE);
                                       py::object high = compare(values, group[py::int_(1)], Py_LE);
                                       return sub[owned(PyNumber_And(low.ptr(), high.ptr()))];
                                     });
          },
          "Majority and minority mappings for groups that are numeric ranges.\n"
          "\n"
          "dataset: pandas frame with the protected attribute and the correlated attributes, each held once "
          "(a name held twice raises ValueError naming it); not changed.\n"
          "protected_attribute: the protected attribute's column name.\n"
          "co_related_attributes: list of the correlated attributes' column names; a name listed twice is "
          "read once and mapped at each listing.\n"
          "A text given for co_related_attributes, majority or minority raises TypeError naming it, and a "
          "column the table lacks KeyError naming it and the columns held, before any group is mapped.\n"
          "majority, minority: lists of groups, each a [lower, upper] range, both bounds included.\n"
          "Returns (majority mapping, minority mapping).")
      .def_classmethod(
          "get_numerical_bins",
          {Param("dataset", Arg::pandas_frame()), Param("co_related_attributes", Arg::column_list()),
           Param("bins_count", py::int_(10), Arg::count())},
          &numerical_bins,
          "Natural-breaks bins of several attributes.\n"
          "\n"
          "dataset: pandas frame; one without rows raises ValueError when an attribute is to be binned.\n"
          "co_related_attributes: column names; those not int64 or float64 are left out. A text raises "
          "TypeError, a column the frame lacks KeyError naming it.\n"
          "bins_count: number of natural-breaks classes, a whole number from 1 (an int, a NumPy integer or "
          "a whole real such as 3.0); a number that is none (0, -1, 2.5, inf) raises ValueError naming it, "
          "as does one above the distinct values of an attribute to be binned, and another kind (a text, a "
          "truth value, None) TypeError naming it.\n"
          "Returns {attribute: [[lower, upper], ...]}: the first bin starts at the lowest break; on float64 "
          "columns every bin is [break, next break], on int64 columns the later ones start at break + 1.\n"
          "Cost: jenkspy's jenks_breaks runs on every row's value of each binned attribute, and its time "
          "grows with the square of the rows: about 0.1 s at 4,000 rows, 1.6 s at 16,000 and 30 s at "
          "64,000, per attribute.")
      .def_classmethod(
          "get_formatted_correlation_values",
          {Param("correlation_values", Arg::any("a mapping of value to weight, read by its items"))},
          [](py::object correlation_values) {
            return keyed_entries(correlation_values, "feature_value", "relative_weight");
          },
          "Value entries from a mapping.\n"
          "\n"
          "correlation_values: mapping of value to share.\n"
          "Returns [{\"feature_value\": value, \"relative_weight\": share}] in the mapping's order.")
      .def_classmethod(
          "get_correlated_maj_min",
          {Param("maj_min_value", Arg::any("kept as given")),
           Param("correlations", Arg::any("kept as given"))},
          [](py::object maj_min_value, py::object correlations) {
            py::dict entry;
            entry["feature_value"] = maj_min_value;
            entry["correlations"] = correlations;
            return entry;
          },
          "One group's entry of a majority/minority mapping.\n"
          "\n"
          "maj_min_value: the group.\n"
          "correlations: its correlations.\n"
          "Returns {\"feature_value\": maj_min_value, \"correlations\": correlations}.");
}

}  // namespace orvik::bind::fairness
