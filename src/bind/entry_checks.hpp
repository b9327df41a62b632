// Argument checks of the sentinel and security entries for the arguments that no settings form
// (bind/settings_forms.hpp) holds: a sentinel's label column, the archive writer's sentinel, mappings and
// paths, a bearer value. Each raises TypeError naming the argument, the kind it takes and the
// kind given, in the toolkit's form "Argument 'x' has incorrect type (expected ..., got ...)", before the
// entry does any work.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik::bind {

namespace py = pybind11;

// The argument `arg_name` is an object of class `cls` (a subclass included), or None when `none_ok`:
// "Argument 'accuracy_sentinel' has incorrect type (expected AccuracySentinel or None, got str)".
void require_instance(py::handle value, py::handle cls, const char* arg_name, bool none_ok);

// The argument is a path as the operating system's functions take one: a str, bytes or any os.PathLike.
// "Argument 'file_name' has incorrect type (expected a path: str, bytes or os.PathLike, got NoneType)".
void require_path(py::handle value, const char* arg_name);

// The argument is a str (a subclass included):
// "Argument 'bearer_token' has incorrect type (expected str, got int)".
void require_text(py::handle value, const char* arg_name);

// The argument names one column: not None, and a single label rather than a list, a set or a mapping of
// them (a tuple is one label of a column index with levels). TypeError naming the argument and the fix:
// "Argument 'label_column' takes one column name, not a list (['species']): pass the name itself."
void require_one_column_name(py::handle value, const char* arg_name);

}  // namespace orvik::bind
