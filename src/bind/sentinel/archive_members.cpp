#include "bind/sentinel/archive_members.hpp"

#include "bind/pyutil.hpp"

namespace orvik::bind::sentinel {

using namespace pybind11::literals;

py::bytes archive_json(const py::object& value) {
  return cached_attr("json", "dumps")(value, "indent"_a = 4).attr("encode")("utf8");
}

py::str archive_version_text() {
  // The version is a value read at every archive, not a name to hold (a caller may set it).
  return py::str("scikit-learn-{}").format(py::module_::import("sklearn").attr("__version__"));
}

void add_archive_member(py::object& tar, const char* name, const py::object& stream, py::ssize_t size) {
  py::object info = cached_attr("tarfile", "TarInfo")(name);
  info.attr("size") = py::int_(size);
  tar.attr("addfile")(info, stream);
}

void add_archive_member(py::object& tar, const char* name, const py::bytes& content) {
  add_archive_member(tar, name, cached_attr("io", "BytesIO")(content), py::len(content));
}

void abandon_archive(py::object& tar, const py::error_already_set& caught) {
  try {
    py::object trace = caught.trace() ? caught.trace() : py::none();
    tar.attr("__exit__")(caught.type(), caught.value(), trace);
  } catch (py::error_already_set&) {
    // The write error is the one to report.
  }
}

}  // namespace orvik::bind::sentinel
