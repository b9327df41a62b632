// The one column check: the columns an entry reads by name from a caller's frame (pandas or Spark) are
// held, each once, before any work; and the names kept in stored rules are texts. The kind of the frame
// itself is the argument declaration's check (bind/arguments.hpp), made first.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace orvik::bind {

namespace py = pybind11;

// How the column check matches a name against the frame's names: exactly, or as Spark resolves a column
// (without regard to letter case unless the session says otherwise, so a name that differs from a held one
// only in letter case is left to Spark).
enum class NameMatch { exact, spark };

// What the column check says of a frame and of the columns an entry reads from it, when it refuses one:
// `table` names the frame ("payload", "training table"); `purpose` says what the columns are for ("a
// feature column", "the label column", "which value band rule '9c1e...' reads"), and is made only when a
// column is refused, so a check run per rule pays nothing for its text.
struct ColumnUse {
  ColumnUse(std::string table, std::string purpose, NameMatch match = NameMatch::exact);
  ColumnUse(std::string table, std::function<std::string()> purpose, NameMatch match = NameMatch::exact);
  std::string table;
  std::function<std::string()> purpose;
  NameMatch match;
};

// The one column check of an entry that reads columns of a caller's frame (pandas or Spark: anything with
// `columns`) by name. For each of `names` in order, before any work:
// - a name that is no single label (a list, a mapping) raises TypeError
//   "A column name of the payload must be a single label, got list: ['y']";
// - a name the frame lacks raises KeyError naming it, what it is for and the first few columns held:
//   "The payload has no column 'county', the source column of grouped band rule '9c1e...'; it holds 'age',
//   'income', 'state' and 9 more. Check the name's spelling and letter case.";
// - a name the frame holds more than once raises ValueError naming it, since a column is read by its name
//   and an entry would otherwise read (or mark) the rows of every column of that name:
//   "The training table has 2 columns named 'age', a feature column; rename or drop all but one of them."
void require_columns(py::handle frame, py::handle names, const ColumnUse& use);

// require_columns for the one name `label`, then the column itself, frame[label], a one-dimensional
// result; a selection that gives more than one column (labels of a column index with levels) raises the
// check's ValueError. A name held once is looked up as it is, so a check that reads many columns pays for
// no more than the look-up.
py::object one_column(py::handle frame, py::handle label, const ColumnUse& use);

// Raises TypeError unless `name`, a column name taken from the caller's frame, is a str (NumPy's text
// scalars included, as scikit-learn takes them): the stored rules, documents and models keep column
// names as texts, and a number would not read back as the same name. The message names the column and the
// fix: "Column name 0 is of type numpy.int64, not str: column names are stored as texts. Convert the frame's
// column names first, frame.columns = frame.columns.astype(str), and name this column '0'."
void require_text_column_name(py::handle name);

// require_text_column_name of each name in the iterable `names`, in order: the first that is no text is
// named.
void require_text_column_names(py::handle names);

// The argument `arg_name` lists each column once: a name listed twice would be learnt or read twice
// over. Raises ValueError naming the first name listed more than once and the fix:
// "Argument 'feature_columns' lists 'age' 2 times: list each column once."
void require_distinct_names(py::handle names, const char* arg_name);

}  // namespace orvik::bind
