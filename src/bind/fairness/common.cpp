// Helpers shared by the fairness modules: names resolved at load, the timing log line, row percents,
// quoted Spark columns, frames kept cached for one step, mapping items as keyed entries, and the refusals
// of missing or infinite values, of no rows and of too few candidates in the proxy search.
#include <limits>
#include <string>
#include <vector>

#include "bind/arguments.hpp"
#include "bind/boundary.hpp"
#include "bind/fairness/fairness.hpp"
#include "bind/pyutil.hpp"
#include "bind/spark_column.hpp"

namespace orvik::bind::fairness {

// Helpers shared by the fairness bindings: elapsed-time logging on the DateUtil clock, row
// percentages, Spark column lists and type lookups, a scope guard that persists a Spark frame,
// guarded import blocks, and the ValueError or StatisticsError messages of the proxy search.
// now_millis calls current_milli_time on whatever DateUtil it is given, so log_elapsed and its
// callers read one clock. CachedFrame persists a frame in its constructor and unpersists it in its
// destructor, but only when it did the persisting itself. The refusal helpers each build one
// complete message and raise it.
py::object now_millis(py::handle date_util) { return date_util.attr("current_milli_time")(); }

void log_elapsed(py::handle date_util, py::handle logger, const char* text,
                 std::initializer_list<py::handle> args, py::handle start) {
  // Both readings are in milliseconds; true division by 1000 gives seconds as a float, e.g. 2500
  // ms gives 2.5.
  py::object elapsed = now_millis(date_util) - py::reinterpret_borrow<py::object>(start);
  py::object seconds = owned(PyNumber_TrueDivide(elapsed.ptr(), py::int_(1000).ptr()));
  // The seconds go last in the tuple, so they fill the final {} of text, e.g. "step {} took {} s"
  // with args ("fit") gives "step fit took 2.5 s".
  py::tuple fill(args.size() + 1);
  std::size_t i = 0;
  for (py::handle a : args) fill[i++] = py::reinterpret_borrow<py::object>(a);
  fill[i] = seconds;
  logger.attr("info")(py::str(text).attr("format")(*fill));
}

void remove_first(py::list& items, py::handle item) {
  // The membership test comes first because list.remove raises ValueError when the item is absent.
  if (contains(items, item)) items.attr("remove")(item);
}

py::object row_percent(py::handle total, py::handle divisor) {
  // A divisor of zero or below gives the integer 0 instead of dividing.
  if (!(py::reinterpret_borrow<py::object>(divisor) > py::int_(0))) return py::int_(0);
  // Example: total 1 and divisor 3 give 33.333…, rounded to 33.33.
  double share = to_real(total) / to_real(divisor) * 100.0;
  return py_round(py::float_(share), 2);
}

py::list quoted_columns(py::handle names) {
  py::list cols;
  for (py::handle name : names) cols.append(spark_col(name));
  return cols;
}

py::dict column_types(py::handle frame) {
  py::dict types;
  for (py::handle pair : frame.attr("dtypes")) {
    py::tuple item = py::reinterpret_borrow<py::object>(pair);
    // When column names repeat in dtypes, the later pair overwrites the earlier one.
    types[item[0]] = item[1];
  }
  return types;
}

bool is_categorical_type(const py::dict& types, py::handle column) {
  if (!types.contains(column)) return false;
  py::object type = types[column];
  // Only the exact type names count, so "int", "double" or "array<string>" give false; a column
  // absent from types also gives false.
  return type.equal(py::str("string")) || type.equal(py::str("boolean"));
}

CachedFrame::CachedFrame(py::object frame, bool wanted) : frame_(std::move(frame)) {
  // If the frame is not wanted or is None, nothing is persisted and owned_ stays false.
  if (!wanted || frame_.is_none()) return;
  // A frame that is already cached is left alone, so the destructor never unpersists a cache set
  // by someone else.
  if (truthy(frame_.attr("is_cached"))) return;
  frame_.attr("persist")();
  owned_ = true;
}

CachedFrame::~CachedFrame() {
  // Only a cache this object set is dropped.
  if (!owned_) return;
  // An error on its way to the caller stays as it is; a failure to drop the cache is dropped itself.
  py::error_scope in_flight;
  try {
    frame_.attr("unpersist")();
  } catch (py::error_already_set&) {
  }
}

void guarded_imports(py::module_& m, std::initializer_list<ImportItem> items) {
  for (const ImportItem& item : items) {
    py::object value;
    try {
      value = py::module_::import(item.module);
    } catch (py::error_already_set& e) {
      // ModuleNotFoundError is a subclass of ImportError, so a missing module also ends the block;
      // the items after it stay unbound.
      if (e.matches(PyExc_ImportError)) return;
      throw;
    }
    if (item.attribute != nullptr) {
      // "from x import y" reports a missing name as an ImportError, which ends the block as well.
      try {
        value = value.attr(item.attribute);
      } catch (py::error_already_set& e) {
        if (e.matches(PyExc_AttributeError)) return;
        throw;
      }
    }
    // The value is bound under bind_as, which may differ from the module or attribute name.
    m.attr(item.bind_as) = value;
  }
}

py::list keyed_entries(py::handle mapping, const char* key_name, const char* value_name) {
  py::list out;
  for (py::handle item : mapping.attr("items")()) {
    // Example: {"a": 1} with key_name "name" and value_name "value" gives [{"name": "a", "value":
    // 1}].
    std::vector<py::object> kv = unpack(item, 2);
    py::dict entry;
    entry[key_name] = kv[0];
    entry[value_name] = kv[1];
    out.append(entry);
  }
  return out;
}

namespace {

// "<needs>, but <found> were found in the candidate column(s) ... and in the protected attribute ...
// <remedy>", naming at most ten candidate columns.
[[noreturn]] void refuse_values(const char* needs, const char* found, const char* remedy,
                                const py::list& candidates, py::handle protected_attribute,
                                bool protected_hit) {
  std::string text = std::string("The proxy search needs ") + needs + ", but " + found + " were found in ";
  if (!candidates.empty()) {
    // The singular or plural wording follows the number of candidates, and at most ten of them are
    // listed.
    text += py::len(candidates) == 1 ? "the candidate column " : "the candidate columns ";
    text += listed_reprs(candidates, 10);
    // " and in " joins the two parts only when both are present.
    if (protected_hit) text += " and in ";
  }
  // Example: with no candidates and protected attribute "sex", the text reads "...missing values
  // were found in the protected attribute 'sex'. Fill the missing values, or drop the rows that
  // hold them, before the search."
  if (protected_hit) text += "the protected attribute " + std::string(py::str(py::repr(protected_attribute)));
  text += std::string(". ") + remedy + ", or drop the rows that hold them, before the search.";
  raise(PyExc_ValueError, text);
}

}  // namespace

void refuse_missing_values(const py::list& candidates, py::handle protected_attribute,
                           bool protected_missing) {
  refuse_values("complete rows", "missing values", "Fill the missing values", candidates, protected_attribute,
                protected_missing);
}

void refuse_infinite_values(const py::list& candidates, py::handle protected_attribute,
                            bool protected_infinite) {
  refuse_values("finite numbers", "infinite values (inf or -inf)", "Replace the infinite values", candidates,
                protected_attribute, protected_infinite);
}

// Both signs are needed because one isin() test has to match +inf and -inf alike.
py::list both_infinities() {
  py::list out;
  out.append(py::float_(std::numeric_limits<double>::infinity()));
  out.append(py::float_(-std::numeric_limits<double>::infinity()));
  return out;
}

void refuse_no_rows(py::handle protected_attribute, const char* what) {
  // Example: what "table" and attribute "sex" give "The table has no rows, so the proxy search of
  // 'sex' has nothing to fit its model on. Search a table that holds rows."
  raise(PyExc_ValueError, "The " + std::string(what) + " has no rows, so the proxy search of " +
                              std::string(py::str(py::repr(protected_attribute))) +
                              " has nothing to fit its model on. Search a " + what + " that holds rows.");
}

void require_real_thresholds(py::handle module, const char* shown_as,
                             std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const std::string shown = std::string(shown_as) + "." + name;
    // Each threshold is read from the module on every call, and its message names it as, e.g.,
    // "cfg.BINS_COUNT" for shown_as "cfg".
    require_real_number(module.attr(name), shown.c_str());
  }
}

void require_two_candidates(const py::list& candidates, py::handle protected_attribute,
                            const std::string& where, const std::string& hint) {
  // Two or more candidates pass.
  if (py::len(candidates) >= 2) return;
  const std::string attribute = py::str(py::repr(protected_attribute));
  if (candidates.empty()) {
    raise(PyExc_ValueError, "No candidate column was given for the proxy search of " + attribute + " (" +
                                where + "). The search needs at least two candidate columns" + hint + ".");
  }
  // A single candidate raises statistics.StatisticsError, the same type the standard statistics
  // module raises when it is asked for a spread of fewer than two values.
  raise(cached_attr("statistics", "StatisticsError"),
        "The proxy search of " + attribute +
            " needs at least two candidate columns, but only one was given, " + listed_reprs(candidates, 1) +
            " (" + where +
            "): each candidate's share of the model's weights is judged against the mean and spread of all "
            "shares. Add another candidate column" +
            hint + ".");
}

}  // namespace orvik::bind::fairness
