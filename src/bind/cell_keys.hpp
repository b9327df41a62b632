// The one reduction of a cell to its canonical key (core/common/value_key.hpp) that the service, batch
// and fairness sides share, and the one rule of which text reads as a number.
//
// Cells of the common kinds (texts, integers, reals, truth values) become keys without a call into
// Python; cells of other kinds are reduced by the value they equal, or left to Python's `==`.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "bind/buffer.hpp"
#include "core/common/value_key.hpp"

namespace orvik::bind {

namespace py = pybind11;

// The canonical key of a cell of the builtin kinds that carry one (a text, an int or bool, a float),
// missing for None and a float NaN, and a kPython key for any other cell: Python's to compare, or
// key_of_other's to reduce. Needs no call into Python; the key points into the cell's text.
::orvik::common::ValueKey cell_key(PyObject* o);

// For a value that cell_key leaves to Python: the key of the integer, real or text it equals, else a
// kPython key (`keep_alive` holds what a key points into). Returns false when the value is no number
// (nor has a real form) and no text, so only Python knows what it equals.
bool key_of_other(py::handle v, ::orvik::common::ValueKey& key, py::object& keep_alive);

// The cells of one column (a pandas series or index) as a checked object array: the values an
// element-wise apply sees.
Column<PyObject*> column_objects(py::handle column);

// True when the data library counts `value` as missing (None, NaN, NaT, NA, a decimal NaN).
bool is_missing_value(py::handle value);

// Whether the cell is a truth value (Python's or NumPy's), which equals 0 or 1 but is no number to a
// stored text.
bool is_truth_value(PyObject* cell);

// Whether the text `a` is the ASCII text `b`; never fails.
inline bool same_text(PyObject* a, const char* b) { return PyUnicode_CompareWithASCIIString(a, b) == 0; }

// Whether `a == b` in Python.
bool python_equal(py::handle a, py::handle b);

// The Python int or float that a text is the str() of ("20", "-3", "18.0", "1e+16", "inf"), since those
// are the texts that learning and JSON write for a number: "+20", " 20", "020", "20.50" or "1_000" name
// no number's text and stay texts. "nan" stays a text too: it names no number, and a missing cell
// matches no key. Nothing for anything but a text.
std::optional<py::object> number_of_text_value(PyObject* text);

// The canonical key of a number that number_of_text_value gave. An integer that no 64-bit integer or
// double equals has no key: only an equal Python integer matches it, by its text.
std::optional<::orvik::common::ValueKey> key_of_text_number(py::handle number);

// key_of_text_number of the text's number.
std::optional<::orvik::common::ValueKey> number_of_text(PyObject* text);

// The value that a text a rule document (JSON) stores as a key stands for: the number it is the text of
// (number_of_text_value), the real JSON writes as "Infinity", "-Infinity" or "NaN", or the truth value
// of "true" or "false". Nothing for any other text, "nan" and "True" included.
std::optional<py::object> stored_text_value(PyObject* text);

}  // namespace orvik::bind
