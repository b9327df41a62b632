// The builder's archive output: to a file through the sentinel's own archive writer (which replaces
// the target only once the archive is complete), or in memory as bytes.
#include <Python.h>

#include "bind/boundary.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/sentinel/archive_members.hpp"
#include "bind/sentinel/builder.hpp"

namespace orvik::bind::sentinel {

namespace {

using namespace pybind11::literals;

// Filled once by register_builder_archive before any method is bound; get_archive and
// write_members call these held objects rather than importing the modules again.
struct State {
  py::object pickle_dumps, bytes_io, tar_open;  // pickle.dumps, io.BytesIO, tarfile.open
};
State& state() { return module_state<State>(); }

// create_archive raises this as a plain Exception when the builder has neither a truthy sentinel
// nor truthy constraints; get_archive returns None in that case instead.
constexpr const char* kNothingToArchive =
    "Archive creation cannot proceed as drift detection model or constraints json does not exist";
constexpr const char* kDeprecated =
    "Call to deprecated method. This method will be removed in the next release.";

// Turns the builder's rules object into the JSON-ready mapping that the archive writer expects;
// None or any falsy rules object gives None, so the writer leaves the rules member out.
py::object rules_document(const py::object& constraints) {
  if (truthy(constraints)) return constraints.attr("to_json")();
  return py::none();
}

// The emptiness check runs before the writer is called, so the writer's own path checks come after
// it. AccuracySentinel is looked up in the module at each call, so a replacement assigned there is
// the one used.
void create_archive(const py::module_& m, py::object self, py::object path_prefix, py::object file_name) {
  py::object accuracy_sentinel = self.attr("accuracy_sentinel");
  if (!truthy(accuracy_sentinel) && !truthy(self.attr("constraints")))
    raise_plain(py::str(kNothingToArchive));
  py::object document = rules_document(self.attr("constraints"));
  patchable(m, "AccuracySentinel")
      .attr("create_model_tar")(accuracy_sentinel, document, self.attr("ddm_properties"), path_prefix,
                                file_name);
}

// Changes the builder as a side effect: a None ddm_properties becomes a new dict, and the dict
// gains "drift_model_version" in place. Members are added in the file writer's order: sentinel,
// properties, rules.
void write_members(py::object& tar, py::object self) {
  py::object accuracy_sentinel = self.attr("accuracy_sentinel");
  if (truthy(accuracy_sentinel)) {
    add_archive_member(tar, "accuracy_sentinel.pkl", state().pickle_dumps(accuracy_sentinel));
  }
  if (self.attr("ddm_properties").is_none()) self.attr("ddm_properties") = py::dict();
  py::object properties = self.attr("ddm_properties");
  properties["drift_model_version"] = archive_version_text();

  // The builder keeps the properties member's bytes in a stream of its own, read to its end.
  py::bytes properties_json = archive_json(properties);
  py::object stream = state().bytes_io();
  stream.attr("write")(properties_json);
  // addfile reads `size` bytes from the stream's current position, and writing left the position
  // at the end. Rewinding lets the whole document be copied: for 120 bytes of JSON, 120 bytes are
  // read from offset 0.
  stream.attr("seek")(0);
  self.attr("ddm_properties_json") = stream;
  add_archive_member(tar, "ddm_properties.json", stream, py::len(properties_json));

  py::object constraints = self.attr("constraints");
  if (truthy(constraints)) {
    add_archive_member(tar, "data_drift_constraints.json", archive_json(constraints.attr("to_json")()));
  }
}

// Returns None under the same condition on which create_archive raises. On any error the tar
// stream is abandoned without end blocks and the error propagates, so no partial bytes are
// returned.
py::object get_archive(py::object self) {
  if (!truthy(self.attr("accuracy_sentinel")) && !truthy(self.attr("constraints"))) return py::none();
  const State& s = state();
  py::object buffer = s.bytes_io();
  py::object tar = s.tar_open("mode"_a = "w:gz", "fileobj"_a = buffer);
  try {
    write_members(tar, self);
  } catch (py::error_already_set& e) {
    abandon_archive(tar, e);
    throw;
  }
  // Closing the tar writes its end blocks and the gzip trailer into the buffer. getvalue must come
  // after this, or the bytes would be a truncated archive.
  tar.attr("close")();
  py::object content = buffer.attr("getvalue")();
  buffer.attr("close")();
  return content;
}

// Passes None for ddm_properties, so the writer starts from a fresh dict holding only the version
// entry, and no builder state is touched.
void create_model_tar(const py::module_& m, py::object accuracy_sentinel, py::object constraints,
                      py::object path_prefix, py::object file_name) {
  // Attributed to this operation itself, not to its caller's line.
  py::str message(kDeprecated);
  py::object filename = m.attr("__file__");
  py::object module_name = m.attr("__name__");
  checked(PyErr_WarnExplicitObject(PyExc_DeprecationWarning, message.ptr(), filename.ptr(), 1,
                                   module_name.ptr(), nullptr));
  py::object document = rules_document(constraints);
  patchable(m, "AccuracySentinel")
      .attr("create_model_tar")(accuracy_sentinel, document, py::none(), path_prefix, file_name);
}

}  // namespace

// Handed on unread: the archive writer holds the paths to its own declaration, after the builder has
// found something to archive, so a builder with nothing to archive keeps its own error first.
constexpr const char* kArchivePath = "a path, held to its kind by AccuracySentinel.create_model_tar";

// The module is captured by value in each lambda below, so every call reaches the module's current
// AccuracySentinel through patchable.
void register_builder_archive(ClassBuilder& cls, const py::module_& m) {
  State& s = state();
  s.pickle_dumps = py::module_::import("pickle").attr("dumps");
  s.bytes_io = py::module_::import("io").attr("BytesIO");
  s.tar_open = py::module_::import("tarfile").attr("open");
  cls.def(
         "create_archive",
         {Param("path_prefix", py::str("."), Arg::any(kArchivePath)),
          Param("file_name", py::str("accuracy_sentinel.tar.gz"), Arg::any(kArchivePath))},
         [m](py::object self, py::object path_prefix, py::object file_name) {
           create_archive(m, self, path_prefix, file_name);
         },
         R"(Writes the archive (sentinel, properties, rules) to file_name and returns None.
path_prefix: a directory, created with its parents first.
file_name: the archive's path, not joined to path_prefix; replaced only by a complete archive.
Raises a plain Exception when there is neither a sentinel nor rules.)")
      .def("get_archive", {}, &get_archive,
           "The archive (sentinel, properties, rules) as bytes, or None when there is neither a "
           "sentinel nor rules.")
      .def_static(
          "create_model_tar",
          {Param("accuracy_sentinel", Arg::any("a sentinel or None, checked by the archive writer")),
           Param("constraints", py::none(), Arg::any("a rules object offering to_json(), or None")),
           Param("path_prefix", py::str("."), Arg::any(kArchivePath)),
           Param("file_name", py::str("accuracy_sentinel.tar.gz"), Arg::any(kArchivePath))},
          [m](py::object accuracy_sentinel, py::object constraints, py::object path_prefix,
              py::object file_name) {
            // constraints is converted with to_json here, so the writer receives the same document
            // shape that create_archive hands it.
            create_model_tar(m, accuracy_sentinel, constraints, path_prefix, file_name);
          },
          R"(Deprecated: writes an archive of a sentinel and rules without a builder; returns None.
accuracy_sentinel: the sentinel to store, or None.
constraints: a rules object offering to_json(), or None.
path_prefix: a directory, created with its parents first.
file_name: the archive's path, not joined to path_prefix.)");
}

}  // namespace orvik::bind::sentinel
