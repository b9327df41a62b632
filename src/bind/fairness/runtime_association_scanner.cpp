// AssociationScanner: how well the other attributes of a table predict a protected attribute, and
// which of them weigh most (its proxies).
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/fairness/fairness.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::fairness {

namespace {

// What association_scanner resolves while it loads. The thresholds are attributes of the settings
// module, read at every search so that a value a caller assigns there applies to the next search.
struct State {
  py::object pd, np, statistics, logistic_regression, linear_regression, train_test_split, metrics, settings;
  py::object logger, column_type_error;
};
State& state() { return module_state<State>(); }

// The part of the prepared table that a column of `dtype` goes to. Only NumPy's int64 and float64 are
// numbers (in either byte order, as the rest of this path reads them), never pandas' nullable Int64 and
// Float64, which pandas' own selection of int64 and float64 columns would take; a string column is read
// as the object column of its texts.
enum class PreparedPart { ints, reals, texts, left_out };

PreparedPart prepared_part(py::handle dtype) {
  if (isinstance_of(dtype, "pandas", "StringDtype")) return PreparedPart::texts;
  if (!isinstance_of(dtype, "numpy", "dtype")) return PreparedPart::left_out;
  const char kind = py::str(dtype.attr("kind")).cast<std::string>()[0];
  const bool wide = dtype.attr("itemsize").cast<std::int64_t>() == 8;
  if (kind == 'O') return PreparedPart::texts;
  if (wide && kind == 'i') return PreparedPart::ints;
  if (wide && kind == 'f') return PreparedPart::reals;
  return PreparedPart::left_out;
}

// The search reads its candidates (the int64, float64, object and string columns), the label column and the
// protected attribute by name: one of them held twice would be coded, weighed or left out as one column,
// and the result would silently leave it out. A column it never reads may share its name with another.
void require_single_names(const py::object& dataset, py::handle protected_attribute, py::handle target) {
  py::object columns = dataset.attr("columns");
  if (truthy(columns.attr("is_unique"))) return;
  py::object dtypes = dataset.attr("dtypes").attr("iloc");
  const std::size_t n = py::len(columns);
  for (std::size_t i = 0; i < n; ++i) {
    py::object name = columns[py::int_(i)];
    py::object dtype = dtypes[py::int_(i)];
    const bool label = compare_true(name, target, Py_EQ);
    const bool protected_name = !label && compare_true(name, protected_attribute, Py_EQ);
    if (!label && !protected_name && prepared_part(dtype) == PreparedPart::left_out) continue;
    // Named as the entries' own checks name the label and the protected attribute.
    one_column(dataset, name,
               {"table", label            ? "the label column"
                         : protected_name ? "the protected attribute"
                                          : "which the proxy search reads"});
  }
}

// The search reads the protected attribute from the prepared table, which holds only int64, float64 and
// object columns (a string column as the object column of its texts); one of another dtype would reach
// the model as a missing column (a bare KeyError). The error says so, and stays a KeyError for the
// callers that caught that.
void require_readable_protected_attribute(const py::object& dataset, const py::object& prepared,
                                          py::handle protected_attribute) {
  if (!contains(dataset.attr("columns"), protected_attribute)) return;
  if (contains(prepared.attr("columns"), protected_attribute)) return;
  py::object column = dataset[protected_attribute];
  if (!isinstance_of(column, "pandas", "Series")) return;  // a name held twice: the library's own error
  const std::string name = py::str(py::repr(protected_attribute));
  raise(state().column_type_error,
        "The protected attribute " + name + " is of dtype " + std::string(py::str(column.attr("dtype"))) +
            ", which the proxy search does not read: it reads text (object or string) columns "
            "as categories and int64 or float64 columns as continuous. Convert the column first, "
            "for example dataset[" +
            name +
            "].astype(str) to search it as categories or .astype(\"float64\") as "
            "continuous numbers.");
}

// The columns of the table that the prepared table leaves out, other than the label column and the
// protected attribute, each named with its dtype ("'flag' (bool), 'n' (Int64)"); empty when none is.
std::string left_out_columns(const py::object& dataset, const py::object& prepared,
                             py::handle protected_attribute, py::handle target) {
  py::object columns = dataset.attr("columns");
  py::object dtypes = dataset.attr("dtypes").attr("iloc");
  py::object held = prepared.attr("columns");
  std::string text;
  const std::size_t n = py::len(columns);
  for (std::size_t i = 0; i < n; ++i) {
    py::object name = columns[py::int_(i)];
    if (compare_true(name, target, Py_EQ) || compare_true(name, protected_attribute, Py_EQ)) continue;
    if (contains(held, name)) continue;
    if (!text.empty()) text += ", ";
    text += std::string(py::str(py::repr(name))) + " (" + std::string(py::str(dtypes[py::int_(i)])) + ")";
  }
  return text;
}

// What the search weighs, as its refusals of too few candidates say it.
std::string candidates_read(py::handle target) {
  return "the table's int64, float64, object and string columns other than the protected attribute and the "
         "label column " +
         std::string(py::str(py::repr(target)));
}

// The thresholds of the settings module, which a caller may replace, are numbers: a text would fail only
// at the comparison after the model is fit, naming neither.
void require_real_settings() {
  require_real_thresholds(state().settings, "proxy_fairness_settings",
                          {"MODEL_ACCURACY_THRESHOLD", "CO_RELATED_ATTR_COEFF_THRESHOLD",
                           "CUMULATIVE_CO_RELATION_COEFF_THRESHOLD"});
}

// The columns of a prepared table that the model weighs: every column but the protected attribute and the
// label column. Each name it reads is held once: a second column of one name would be weighed as a
// candidate of its own (a second label column among them), and its share given to the name twice.
py::list prepared_predictors(const py::object& dataset, py::handle protected_attribute, py::handle target) {
  require_columns(dataset, py::make_tuple(protected_attribute),
                  {"prepared table", "the protected attribute"});
  py::list predictors(dataset.attr("columns"));
  if (contains(predictors, target))
    require_columns(dataset, py::make_tuple(target), {"prepared table", "the label column"});
  remove_first(predictors, protected_attribute);
  remove_first(predictors, target);
  require_columns(dataset, predictors, {"prepared table", "a candidate column"});
  return predictors;
}

py::tuple pre_processing_df(py::object dataset, py::object protected_attribute, py::object target) {
  require_columns(dataset, py::make_tuple(target), {"table", "the label column"});
  require_single_names(dataset, protected_attribute, target);
  py::list headers(dataset.attr("columns"));
  headers.attr("remove")(target);
  std::array<py::list, 3> positions;
  {
    py::object dtypes = dataset.attr("dtypes").attr("iloc");
    const std::size_t n = py::len(dataset.attr("columns"));
    for (std::size_t i = 0; i < n; ++i) {
      const PreparedPart part = prepared_part(dtypes[py::int_(i)]);
      if (part != PreparedPart::left_out) positions[static_cast<std::size_t>(part)].append(py::int_(i));
    }
  }
  // Each selection is copied so that replacing text columns by codes never reaches the caller's table.
  auto select = [&](PreparedPart part) {
    return dataset.attr("take")(positions[static_cast<std::size_t>(part)], py::arg("axis") = 1)
        .attr("copy")();
  };
  py::object ints = select(PreparedPart::ints);
  py::object reals = select(PreparedPart::reals);
  py::object objects = select(PreparedPart::texts);
  py::list obj_headers(objects.attr("columns"));
  for (py::handle name : obj_headers) {
    objects[name] = plain_column(objects[name]).attr("astype")("category").attr("cat").attr("codes");
  }
  py::list parts;
  parts.append(ints);
  parts.append(reals);
  parts.append(objects);
  py::object prepared = state().pd.attr("concat")(parts, py::arg("axis") = 1);
  return py::make_tuple(prepared, headers, obj_headers);
}

// The split holds out the last ceil(0.2 n) rows, at least one: a table of one row leaves no training row,
// and one of two rows a single training row, which holds one class only. scikit-learn would say so in
// terms of its own arguments, or of the classes, which the label does hold.
constexpr std::size_t kFewestRows = 3;
// A number protected attribute's error is measured against the spread of its test rows, which takes two
// of them: ceil(0.2 n) >= 2 from 6 rows on. With fewer the statistics module fails after the fit.
constexpr std::size_t kFewestRowsForNumbers = 6;

[[noreturn]] void refuse_too_few_rows(std::size_t rows, py::handle protected_attribute) {
  raise(PyExc_ValueError,
        "The table has " + std::to_string(rows) + (rows == 1 ? " row" : " rows") +
            ", too few to split into training and test rows for the proxy search of " +
            std::string(py::str(py::repr(protected_attribute))) +
            ": the last 20 % of the rows, at least one, are the test rows, and the model needs at least two "
            "training rows. Search a table that holds at least " +
            std::to_string(kFewestRows) + " rows.");
}

[[noreturn]] void refuse_too_few_rows_for_numbers(std::size_t rows, py::handle protected_attribute) {
  raise(PyExc_ValueError,
        "The table has " + std::to_string(rows) + (rows == 1 ? " row" : " rows") +
            ", too few for the proxy search of the number attribute " +
            std::string(py::str(py::repr(protected_attribute))) +
            ": the last 20 % of the rows, at least one, are the test rows, and the model's error is measured "
            "against the spread of at least two test rows. Search a table that holds at least " +
            std::to_string(kFewestRowsForNumbers) + " rows (a text attribute needs " +
            std::to_string(kFewestRows) + ").");
}

// The classifier tells the protected attribute's classes apart, so its training rows (the rows before the
// test rows, in row order) must hold two of them; scikit-learn would refuse one class in terms of its own
// data, naming neither the attribute nor what to change.
void require_two_training_classes(const py::object& y_train, std::size_t rows,
                                  py::handle protected_attribute) {
  if (to_int64(y_train.attr("nunique")(py::arg("dropna") = false)) >= 2) return;
  const std::string name = py::str(py::repr(protected_attribute));
  const std::size_t training = py::len(y_train);
  raise(PyExc_ValueError,
        "The proxy search of " + name + " cannot fit its classifier, whose label is " + name +
            ": the training rows, the first " + std::to_string(training) + " of the table's " +
            std::to_string(rows) +
            " rows (the last 20 %, at least one, are the test rows), hold one class of " + name +
            " only, and the classifier needs two. Put rows of at least two classes of " + name +
            " among the first 80 % of the rows, for example by shuffling the table first "
            "(dataset.sample(frac=1, random_state=0)).");
}

py::list absolute_values(py::handle row) {
  py::list out;
  for (py::handle c : row) out.append(py::float_(std::fabs(to_real(c))));
  return out;
}

// Missing and infinite numbers reach only the float64 columns of a prepared table (object columns are
// coded, with -1 for a missing text); scikit-learn would refuse them in the fit without naming a column,
// so they are named here. Missing values are named first.
void refuse_unusable(const py::object& x, const py::object& y, py::handle protected_attribute) {
  auto columns_where = [&](const py::object& hits) {
    return py::list(x.attr("columns")[hits.attr("any")().attr("to_numpy")()]);
  };
  auto any_in = [](const py::object& hits) { return truthy(hits.attr("to_numpy")().attr("any")()); };
  py::list candidates = columns_where(x.attr("isna")());
  const bool protected_missing = any_in(y.attr("isna")());
  if (!candidates.empty() || protected_missing)
    refuse_missing_values(candidates, protected_attribute, protected_missing);
  const py::list infinities = both_infinities();
  candidates = columns_where(x.attr("isin")(infinities));
  const bool protected_infinite = any_in(y.attr("isin")(infinities));
  if (!candidates.empty() || protected_infinite)
    refuse_infinite_values(candidates, protected_attribute, protected_infinite);
}

py::object find_correlation_coefficient(py::object dataset, py::object protected_attribute, py::object target,
                                        py::object pa_type) {
  py::list names = prepared_predictors(dataset, protected_attribute, target);
  py::object x = dataset[names];
  py::object y = dataset[protected_attribute];
  const bool categorical = compare_true(pa_type, py::str("categorical"), Py_EQ);
  if (categorical || compare_true(pa_type, py::str("continuous"), Py_EQ))
    refuse_unusable(x, y, protected_attribute);
  const std::size_t rows = py::len(dataset);
  if (rows == 0) refuse_no_rows(protected_attribute, "table");
  const bool continuous = !categorical && compare_true(pa_type, py::str("continuous"), Py_EQ);
  if (continuous && rows < kFewestRowsForNumbers) refuse_too_few_rows_for_numbers(rows, protected_attribute);
  if (rows < kFewestRows) refuse_too_few_rows(rows, protected_attribute);
  std::vector<py::object> split =
      unpack(state().train_test_split(x, y, py::arg("test_size") = 0.2, py::arg("shuffle") = false), 4);
  const py::object &x_train = split[0], &x_test = split[1], &y_train = split[2], &y_test = split[3];
  if (categorical) {
    require_two_training_classes(y_train, rows, protected_attribute);
    py::object model = state().logistic_regression();
    model.attr("fit")(x_train, y_train);
    py::list coef = absolute_values(model.attr("coef_")[py::int_(0)]);
    py::object accuracy = state().metrics.attr("accuracy_score")(y_test, model.attr("predict")(x_test));
    return py::make_tuple(coef, accuracy);
  }
  if (continuous) {
    py::object model = state().linear_regression();
    model.attr("fit")(x_train, y_train);
    py::list coef = absolute_values(model.attr("coef_"));
    py::object predicted = model.attr("predict")(x_test);
    py::object rmse = state().np.attr("sqrt")(state().metrics.attr("mean_squared_error")(y_test, predicted));
    py::object spread = state().statistics.attr("stdev")(y_test);
    // NumPy's division: a spread of 0 gives inf (or nan) with its warning, not an error.
    return py::make_tuple(coef, owned(PyNumber_TrueDivide(rmse.ptr(), spread.ptr())));
  }
  return py::none();
}

py::object co_related_attributes_identifier(py::object cls, py::object final_dataset,
                                            py::object obj_df_headers, py::object protected_attribute,
                                            py::object target) {
  py::object settings = state().settings;
  py::list predictors = prepared_predictors(final_dataset, protected_attribute, target);
  require_real_settings();
  py::object pa_type = cls.attr("category_finder")(protected_attribute, obj_df_headers);
  // Fewer than two candidates can never give a proxy list; say so before any model is fit.
  require_two_candidates(
      predictors, protected_attribute, candidates_read(target),
      "; columns of other dtypes (bool, boolean, Int64, Float64, int32, float32, category "
      "...) are not read: convert them first, for example with .astype(str) to read them as "
      "categories or .astype(\"float64\") as continuous numbers");
  std::vector<py::object> scored = unpack(
      cls.attr("find_correlation_coefficient")(final_dataset, protected_attribute, target, pa_type), 2);
  py::object coef = scored[0];
  // A failed gate gives the same empty list as a search that found no proxy; the log tells them apart. It
  // is an info line, as the Spark proxy search logs its failed gate (its modules log at info and debug
  // only), so that one logging setup shows both searches' gates alike.
  auto gate_failed = [&](const py::str& measure) {
    state().logger.attr("info")(
        "The proxy search of %r returns no proxy: its model failed the quality gate, with %s. The empty list "
        "does not say that no column predicts %r.",
        protected_attribute, measure, protected_attribute);
    return py::list();
  };
  if (compare_true(pa_type, py::str("categorical"), Py_EQ)) {
    py::object threshold = settings.attr("MODEL_ACCURACY_THRESHOLD");
    if (compare_true(scored[1], threshold, Py_LT)) {
      return gate_failed(
          py::str("a test accuracy of {} below proxy_fairness_settings.MODEL_ACCURACY_THRESHOLD {}")
              .format(scored[1], threshold));
    }
  } else if (compare_true(scored[1], py::int_(1), Py_GT)) {
    return gate_failed(
        py::str("a test RMSE of {} times the test rows' standard deviation, above 1").format(scored[1]));
  }

  std::vector<double> values;
  for (py::handle c : coef) values.push_back(to_real(c));
  double total = 0.0;
  for (double v : values) total += v;
  py::list shares;
  std::vector<double> share(values.size());
  bool undefined = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    share[i] = values[i] / total;
    undefined = undefined || std::isnan(share[i]);
    shares.append(py::float_(share[i]));
  }

  py::dict result;
  // Undefined shares (all weights 0) select nothing; the statistics functions are not asked, as some
  // releases of them raise on NaN. A single share still gets their error: its spread is undefined.
  if (!undefined || share.size() < 2) {
    py::object statistics = state().statistics;
    const double mu = to_real(statistics.attr("mean")(shares));
    const double sigma = to_real(statistics.attr("stdev")(shares));
    const double cutoff = mu - sigma > 0 ? mu - sigma : mu + sigma;

    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < py::len(predictors); ++i) {
      if (i >= share.size()) raise(PyExc_IndexError, py::str("list index out of range"));
      if (share[i] > cutoff) selected.push_back(i);
    }
    std::stable_sort(selected.begin(), selected.end(),
                     [&](std::size_t a, std::size_t b) { return share[a] > share[b]; });
    if (selected.size() > 5) selected.resize(5);
    std::vector<std::pair<py::object, py::object>> top;
    for (std::size_t i : selected) top.emplace_back(predictors[i], py_round(py::float_(share[i]), 4));

    py::object threshold = settings.attr("CO_RELATED_ATTR_COEFF_THRESHOLD");
    for (const auto& [name, rounded] : top) {
      if (compare_true(rounded, threshold, Py_GE)) result[name] = rounded;
    }
    if (py::len(result) == 0) {
      py::object cumulative = settings.attr("CUMULATIVE_CO_RELATION_COEFF_THRESHOLD");
      py::object running = py::float_(0.0);
      int count = 0;
      py::dict fallback;
      for (const auto& [name, rounded] : top) {
        running = running + rounded;
        fallback[name] = rounded;
        ++count;
        if (count > 4 || compare_true(running, cumulative, Py_GE)) break;
      }
      if (!compare_true(running, cumulative, Py_LT)) result = fallback;
    }
  }
  return cls.attr("get_co_relation_information")(result);
}

py::list get_co_relation_information(py::object features) {
  if (py::len(features) == 0) return py::list();
  return keyed_entries(features, "feature", "correlation_value");
}

}  // namespace

void register_association_scanner(py::module_& m) {
  m.attr("pd") = py::module_::import("pandas");
  m.attr("np") = py::module_::import("numpy");
  m.attr("statistics") = py::module_::import("statistics");
  py::module_ linear = py::module_::import("sklearn.linear_model");
  m.attr("LogisticRegression") = linear.attr("LogisticRegression");
  m.attr("LinearRegression") = linear.attr("LinearRegression");
  m.attr("train_test_split") = py::module_::import("sklearn.model_selection").attr("train_test_split");
  m.attr("metrics") = py::module_::import("sklearn.metrics");
  m.attr("proxy_fairness_settings") =
      py::module_::import("service.runtime.indirect_bias.utils.proxy_fairness_settings");
  State& st = state();
  st.pd = m.attr("pd");
  st.np = m.attr("np");
  st.statistics = m.attr("statistics");
  st.logistic_regression = m.attr("LogisticRegression");
  st.linear_regression = m.attr("LinearRegression");
  st.train_test_split = m.attr("train_test_split");
  st.metrics = m.attr("metrics");
  st.settings = m.attr("proxy_fairness_settings");
  st.logger = module_logger(m);
  st.column_type_error = make_type_key_error(
      m, "ColumnTypeError",
      "A column that the proxy search reads is of a dtype it does not read. It is a TypeError, and a "
      "KeyError as well for callers that caught the KeyError such a column gave before.");

  ClassBuilder(
      m, "AssociationScanner",
      "Class for utility methods related to finding co-related attributes of a given protected attribute\n"
      "\n"
      "Proxy list: [{\"feature\": column name, \"correlation_value\": share}], strongest first, at most "
      "five.\n"
      "\"correlation_value\" is the attribute's share of the absolute model weights of all candidates, "
      "rounded to 4 places; it is not a correlation. With three or more protected values (codes) among the "
      "training rows, the weights are the first row of the classifier's coefficients, that of the smallest "
      "code (-1 when a training row's text is missing), so a column that only tells two other values apart "
      "can be left out; the Spark search (ProxyFinder) sums each feature's absolute weights over the rows "
      "instead.\n"
      "Candidates are the int64, float64, object and string columns only (text columns as category codes, "
      "a string column as the object column of its texts); every other column (bool, boolean, Int64, "
      "Float64, int32, float32, category ...) is left out, and named with its dtype in an info line on this "
      "module's logger and in the refusal of too few candidates.\n"
      "An object or string protected attribute gets a logistic regression, an int64 or float64 one a linear "
      "regression; one of another dtype (bool, boolean, Int64, category, int32 ...) raises ColumnTypeError "
      "(a TypeError and a KeyError) naming the dtype and how to convert it.\n"
      "A column the search reads (a candidate, the label column or the protected attribute) whose name the "
      "table holds twice raises ValueError naming it; other columns may share a name.\n"
      "A table too small to split into training and test rows raises ValueError giving the row count: a text "
      "protected attribute needs at least 3 rows (two training rows), a number one at least 6 (its error is "
      "measured against the spread of two test rows). The training rows of a text one must hold two of its "
      "classes: one class only raises ValueError naming the attribute and how to reorder the rows.\n"
      "A label column or protected attribute the table lacks raises KeyError naming it and the columns held, "
      "and a threshold of proxy_fairness_settings given as text raises TypeError naming it, before any "
      "work.\n"
      "A search needs at least two candidate columns: none raises ValueError and one "
      "statistics.StatisticsError naming it, before any model is fit.\n"
      "The model's training and test rows are split in row order: the last 20 % of the rows are the test "
      "rows.\n"
      "Missing values: a missing text in an object column is coded as a category of its own (-1); a "
      "missing number (NaN) in a float64 candidate or protected attribute raises ValueError naming the "
      "columns, before any model is fit: fill them or drop those rows first. So does an infinite one (inf "
      "or -inf): replace it or drop those rows first.\n"
      "Quality gate: a test accuracy below proxy_fairness_settings.MODEL_ACCURACY_THRESHOLD, or a test "
      "RMSE above the test rows' standard deviation, gives an empty proxy list, with an info line on this "
      "module's logger that gives the figure and its bound.\n"
      "Selection: the shares above mean - stdev (mean + stdev when that is not positive); of their five "
      "largest, those of at least CO_RELATED_ATTR_COEFF_THRESHOLD; when none is, the leading ones until "
      "their sum reaches CUMULATIVE_CO_RELATION_COEFF_THRESHOLD, or none when all five fall short.\n"
      "The thresholds are read from proxy_fairness_settings at every search.\n"
      "A frame of another kind (a Spark frame, a column, None) where a pandas frame goes raises TypeError "
      "naming the argument, the kind it takes and the kind given, and a column name the frame holds twice "
      "ValueError naming it, before any work.")
      .def_classmethod(
          "pre_processing_df",
          {Param("dataset", Arg::pandas_frame()),
           Param("protected_attribute", Arg::any("not read: the prepared table does not depend on it")),
           Param("target", Arg::column_name().or_none())},
          [](py::object dataset, py::object protected_attribute, py::object target) {
            return pre_processing_df(dataset, protected_attribute, target);
          },
          "Prepares a table for the model.\n"
          "\n"
          "dataset: the caller's pandas frame; not changed. A column name it holds twice raises ValueError "
          "naming it when that column is read: an int64, float64, object or string column, the label column "
          "or the protected attribute.\n"
          "protected_attribute: the protected attribute's column name; only checked to be held once.\n"
          "target: the label column's name; KeyError naming it and the columns held when the frame has no "
          "such column.\n"
          "Returns (prepared frame: the int64, then float64, then object and string columns, each of these "
          "text columns as category codes with -1 for missing (a string column coded as the object column "
          "of its texts); every column name but target; the text column names).")
      .def_classmethod(
          "category_finder",
          {Param("protected_attribute", Arg::any("compared with the names listed")),
           Param("obj_df_headers", Arg::column_list())},
          [](py::object protected_attribute, py::object obj_df_headers) {
            return py::str(contains(obj_df_headers, protected_attribute) ? "categorical" : "continuous");
          },
          "The model kind of a protected attribute.\n"
          "\n"
          "protected_attribute: its column name.\n"
          "obj_df_headers: the object column names that pre_processing_df returns; a text (one name) raises "
          "TypeError.\n"
          "Returns \"categorical\" when the attribute is among them, else \"continuous\".")
      .def_classmethod(
          "find_correlation_coefficient",
          {Param("dataset", Arg::pandas_frame()), Param("protected_attribute", Arg::column_name().or_none()),
           Param("target", Arg::column_name().or_none()),
           Param("pa_type", Arg::any("\"categorical\" or any other value for continuous"))},
          &find_correlation_coefficient,
          "Fits the model that predicts the protected attribute from the other columns.\n"
          "\n"
          "dataset: the prepared frame from pre_processing_df.\n"
          "protected_attribute: the model's label column; KeyError naming it and the columns held when the "
          "frame has no such column.\n"
          "target: the label column of the customer's model; not a predictor.\n"
          "pa_type: \"categorical\" (logistic regression) or \"continuous\" (linear regression).\n"
          "The last 20 % of the rows, in row order, are the test rows.\n"
          "A missing value (NaN) in a predictor or in the protected attribute raises ValueError naming the "
          "columns, before any model is fit; so does an infinite one (inf or -inf), and a frame too small "
          "for "
          "the kind: fewer than 3 rows (too few to split into training and test rows), or for \"continuous\" "
          "fewer than 6 (too few test rows to measure the error against their spread). For \"categorical\", "
          "training rows that hold one class of the protected attribute only raise ValueError naming it.\n"
          "Returns (absolute weight per predictor column in column order, test accuracy or test RMSE / "
          "test standard deviation); None for another pa_type. For \"categorical\" with three or more "
          "codes among the training rows, the weights are those of the smallest code's row of the "
          "classifier's coefficients.")
      .def_classmethod(
          "co_related_attributes_identifier",
          {Param("final_dataset", Arg::pandas_frame()), Param("headers", Arg::any("not read")),
           Param("obj_df_headers", Arg::column_list()),
           Param("protected_attribute", Arg::column_name().or_none()),
           Param("target", Arg::column_name().or_none())},
          [](py::object cls, py::object final_dataset, py::object, py::object obj_df_headers,
             py::object protected_attribute, py::object target) {
            return co_related_attributes_identifier(cls, final_dataset, obj_df_headers, protected_attribute,
                                                    target);
          },
          "The proxy list of a prepared table (see the class).\n"
          "\n"
          "final_dataset: the prepared frame from pre_processing_df.\n"
          "headers: not read.\n"
          "obj_df_headers: the object column names from pre_processing_df; a text (one name) raises "
          "TypeError.\n"
          "protected_attribute: the protected attribute's column name.\n"
          "target: the label column's name; never a predictor.")
      .def_classmethod(
          "get_co_relation_information",
          {Param("co_related_features", Arg::any("a mapping of attribute to share, read by its items"))},
          &get_co_relation_information,
          "A proxy list from a mapping.\n"
          "\n"
          "co_related_features: mapping of attribute name to share.\n"
          "Returns [{\"feature\": name, \"correlation_value\": share}] in the mapping's order.")
      .def_classmethod(
          "get_co_related_attributes_list",
          {Param("correlations", Arg::any("correlation entries, each read by its \"feature\""))},
          [](py::object correlations) {
            py::list out;
            for (py::handle entry : correlations) out.append(get(entry, "feature"));
            return out;
          },
          "The attribute names of a proxy list.\n"
          "\n"
          "correlations: a proxy list, or any sequence of mappings.\n"
          "Returns each entry's \"feature\" (None where absent), in order.")
      .def_classmethod(
          "find_co_related_attributes",
          {Param("dataset", Arg::pandas_frame()), Param("protected_attribute", Arg::column_name().or_none()),
           Param("target", Arg::column_name().or_none())},
          [](py::object cls, py::object dataset, py::object protected_attribute, py::object target) {
            // Named before any work: the label column would fail the preparation as a ValueError of a
            // list, and the protected attribute the model's label as a bare KeyError.
            require_columns(dataset, py::make_tuple(target), {"table", "the label column"});
            require_columns(dataset, py::make_tuple(protected_attribute),
                            {"table", "the protected attribute"});
            require_real_settings();
            std::vector<py::object> prepared =
                unpack(cls.attr("pre_processing_df")(dataset, protected_attribute, target), 3);
            require_readable_protected_attribute(dataset, prepared[0], protected_attribute);
            // The columns it leaves out are named with their dtypes, in its refusal of too few candidates
            // and in an info line, so that a column read as it is not meant to be is never dropped
            // silently.
            const std::string left_out = left_out_columns(dataset, prepared[0], protected_attribute, target);
            require_two_candidates(
                prepared_predictors(prepared[0], protected_attribute, target), protected_attribute,
                candidates_read(target),
                left_out.empty() ? std::string()
                                 : "; it left out " + left_out +
                                       ", of dtypes it does not read: convert them first, for example with "
                                       ".astype(str) to read them as categories or .astype(\"float64\") as "
                                       "continuous numbers");
            if (!left_out.empty()) {
              state().logger.attr("info")(
                  "The proxy search of %r leaves out %s: it reads int64, float64, object and string columns "
                  "only.",
                  protected_attribute, py::str(left_out));
            }
            return cls.attr("co_related_attributes_identifier")(prepared[0], prepared[1], prepared[2],
                                                                protected_attribute, target);
          },
          "The proxy list of a protected attribute in a table (see the class).\n"
          "\n"
          "dataset: pandas frame with the protected attribute, the label column and the candidates, each "
          "under a name of its own; not changed.\n"
          "protected_attribute: the protected attribute's column name.\n"
          "target: the label column's name; never a candidate.");
}

}  // namespace orvik::bind::fairness
