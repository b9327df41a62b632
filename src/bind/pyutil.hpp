// Small helpers that every extension module shares: loggers, clock text, UUIDs, the conversion of NumPy
// scalars into plain Python numbers, the ascending order of values of mixed kinds and lists of values for
// error texts. They are built on the C-API layer of bind/boundary.hpp, included here for the files that
// reach it through this header; the argument checks (bind/arguments.hpp) are built on both.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bind/boundary.hpp"

namespace orvik::bind {

namespace py = pybind11;

// logging.getLogger(<dotted module name>); no handlers are configured.
py::object module_logger(const py::module_& module);

// datetime.datetime.now().isoformat(): the local time as ISO 8601 text.
py::str local_time_iso();

// A NumPy scalar becomes the plain Python number with the same value; anything else is returned as is.
py::object to_plain(py::handle value);

// A new text of a random version-4 UUID.
py::str uuid4_text();

// The repr of `value` for an error text, cut to 40 characters ("..." ending a longer one). A repr that
// fails, or that UTF-8 cannot carry (a lone surrogate), gives "<type name object>" instead, so the error
// being raised is never replaced by one of the value's own.
std::string short_repr(py::handle value);

// Positions of `values` in ascending order, stable. Values that compare keep Python's own order
// (sorted()); where some do not (texts beside numbers), numbers and truth values come first, then texts,
// then values of any other kind grouped by type name, each group in its own order, or as given where its
// values have none.
std::vector<std::size_t> ascending_positions(const py::list& values);

// `values` joined for an error text: the reprs of at most `shown` of them, then how many more there are
// (a wide table can name thousands; the first few tell the caller what to fix).
std::string listed_reprs(const py::list& values, std::size_t shown);

}  // namespace orvik::bind
