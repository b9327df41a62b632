/*
 * Checks the columns an entry reads by name from a caller's frame before any work, and the names
 * it will store: each name must be one hashable label, held by the frame, and held once. ColumnUse
 * carries the frame's label and a purpose text that is built only when a refusal message is made.
 * require_columns counts the frame's names only when their uniqueness is unknown or Spark matching
 * is asked for. one_column tries the look-up first and consults the columns only after a KeyError.
 * The text-name and distinct-name checks work on the names alone.
 */
#include "bind/column_checks.hpp"

#include <optional>
#include <string>
#include <utility>

#include "bind/argument_kinds.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind {

// The text is wrapped in a lambda so both constructors store one std::function, called only by the
// refusal messages.
ColumnUse::ColumnUse(std::string table_, std::string purpose_, NameMatch match_)
    : table(std::move(table_)), purpose([text = std::move(purpose_)] { return text; }), match(match_) {}

ColumnUse::ColumnUse(std::string table_, std::function<std::string()> purpose_, NameMatch match_)
    : table(std::move(table_)), purpose(std::move(purpose_)), match(match_) {}

namespace {

// A list or mapping would select several columns, or none: refused before the frame is asked.
void require_single_label(py::handle label, const std::string& table) {
  // PyObject_Hash gives -1 on failure; only a TypeError means an unhashable label, and any other
  // error propagates.
  if (PyObject_Hash(label.ptr()) != -1) return;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  raise(PyExc_TypeError, py::str("A column name of the {} must be a single label, got {}: {!r}")
                             .format(table, given_type_name(label), label));
}

[[noreturn]] void refuse_missing(py::handle held, py::handle name, const ColumnUse& use) {
  // Copied into a list so len and listed_reprs work alike on a pandas index and a plain list.
  py::list listed(py::reinterpret_borrow<py::object>(held));
  const std::string holds =
      py::len(listed) == 0 ? std::string("it holds no column") : "it holds " + listed_reprs(listed, 8);
  raise(PyExc_KeyError, "The " + use.table + " has no column " + short_repr(name) + ", " + use.purpose() +
                            "; " + holds + ". Check the name's spelling and letter case.");
}

[[noreturn]] void refuse_repeated(py::handle name, py::handle count, const ColumnUse& use) {
  raise(PyExc_ValueError, "The " + use.table + " has " + std::string(py::str(count)) + " columns named " +
                              short_repr(name) + ", " + use.purpose() +
                              "; rename or drop all but one of them.");
}

}  // namespace

void require_columns(py::handle frame, py::handle names, const ColumnUse& use) {
  py::object held = frame.attr("columns");
  // A pandas index knows whether it repeats a name; a Spark frame's names are a plain list, counted once
  // (as are a repeating index's), so a wide frame is not scanned per name.
  std::optional<py::object> unique = attr_or_absent(held, interned("is_unique"));
  // A Spark frame's list has no is_unique, so it counts as possibly repeating and its names are
  // counted.
  const bool repeats = !unique || !truthy(*unique);
  py::dict counts;
  py::set folded;
  if (repeats || use.match == NameMatch::spark) {
    for (py::handle held_name : held) {
      // Hashed first so an unhashable held name raises its own Python error here.
      if (PyObject_Hash(held_name.ptr()) == -1) throw py::error_already_set();
      std::optional<py::object> seen = dict_get(counts, held_name);
      counts[held_name] = py::int_(seen ? to_int64(*seen) + 1 : 1);
      if (use.match == NameMatch::spark && PyUnicode_Check(held_name.ptr()))
        folded.add(held_name.attr("lower")());
    }
  }
  for (py::handle name : names) {
    require_single_label(name, use.table);
    // With is_unique present, the columns object answers membership; otherwise only the counts
    // can.
    const bool held_name = unique ? contains(held, name) : dict_get(counts, name).has_value();
    if (!held_name) {
      // A name that differs from a held one only in letter case is accepted and skips the repeat
      // check.
      if (use.match == NameMatch::spark && PyUnicode_Check(name.ptr()) &&
          folded.contains(name.attr("lower")()))
        continue;
      refuse_missing(held, name, use);
    }
    // A unique index built no counts, so there is nothing to check.
    if (!repeats) continue;
    std::optional<py::object> count = dict_get(counts, name);
    if (count && to_int64(*count) > 1) refuse_repeated(name, *count, use);
  }
}

void require_distinct_names(py::handle names, const char* arg_name) {
  py::dict counts;
  for (py::handle name : names) {
    // An unhashable name is skipped here and left for require_single_label to report.
    if (PyObject_Hash(name.ptr()) == -1) {
      // No single label: the column check names it.
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      continue;
    }
    std::optional<py::object> seen = dict_get(counts, name);
    counts[name] = py::int_(seen ? to_int64(*seen) + 1 : 1);
  }
  // The dict keeps first-insertion order, so for ['a', 'b', 'b', 'a'] the error names 'a', listed
  // 2 times.
  for (auto [name, count] : counts) {
    if (to_int64(count) < 2) continue;
    raise(PyExc_ValueError, argument_label(arg_name) + " lists " + short_repr(name) + " " +
                                std::string(py::str(count)) + " times: list each column once.");
  }
}

py::object one_column(py::handle frame, py::handle label, const ColumnUse& use) {
  require_single_label(label, use.table);
  // absent_on turns only a KeyError into an empty result; other errors propagate.
  std::optional<py::object> found = absent_on(PyExc_KeyError, [&] { return py::object(frame[label]); });
  if (!found) {
    // A KeyError of a name the frame does hold (raised inside an odd column type) passes through as is.
    py::object held = frame.attr("columns");
    if (!contains(held, label)) refuse_missing(held, label, use);
    // Read again so that a KeyError raised for a held name surfaces unchanged.
    found = py::object(frame[label]);
  }
  py::object column = std::move(*found);
  // A one-dimensional result is a single column; otherwise a shape (rows, k), as two 'age' columns
  // give (n, 2), reports k columns.
  if (py::hasattr(column, "ndim") && column.attr("ndim").cast<int>() == 1) return column;
  py::object shape = py::getattr(column, "shape", py::none());
  py::object count = !shape.is_none() && py::len(shape) == 2 ? py::object(shape[py::int_(1)])
                                                             : py::object(py::str("several"));
  refuse_repeated(label, count, use);
}

void require_text_column_name(py::handle name) {
  if (PyUnicode_Check(name.ptr())) return;
  // The suggested name is str(name), so 0 becomes '0'.
  py::str text = py::str(name);
  raise(PyExc_TypeError,
        py::str(
            "Column name {!r} is of type {}, not str: column names are stored as texts. Convert the frame's "
            "column names first, frame.columns = frame.columns.astype(str), and name this column {!r}.")
            .format(name, given_type_name(name), text));
}

void require_text_column_names(py::handle names) {
  for (py::handle name : names) require_text_column_name(name);
}

}  // namespace orvik::bind
