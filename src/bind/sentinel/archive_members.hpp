// The pieces both sentinel archive writers share, the file writer of the sentinel module and the
// builder's in-memory writer, so that the two archives cannot drift apart: member headers, the JSON
// form of the properties and rules members, the version entry, and how a tar stream is left on error.
// They look their libraries up by name rather than through either module's state, since each extension
// module holds its own state.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik::bind::sentinel {

namespace py = pybind11;

// The UTF-8 bytes of `json.dumps(value, indent=4)`.
py::bytes archive_json(const py::object& value);

// "scikit-learn-<version>" of the loaded scikit-learn.
py::str archive_version_text();

// Appends a member named `name` whose content is read from `stream`: `size` bytes from its position.
void add_archive_member(py::object& tar, const char* name, const py::object& stream, py::ssize_t size);

// Appends a member named `name` holding `content`.
void add_archive_member(py::object& tar, const char* name, const py::bytes& content);

// Closes `tar` the way leaving a `with tarfile.open(...)` block by the error `caught` does (no end
// blocks); an error while closing is dropped, since `caught` is the one to report.
void abandon_archive(py::object& tar, const py::error_already_set& caught);

}  // namespace orvik::bind::sentinel
