// The sentinel archive: a gzip tar of the pickled sentinel, its properties and the constraints document,
// written beside its target and renamed over it only once complete.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bind/argument_kinds.hpp"
#include "bind/sentinel/archive_members.hpp"
#include "bind/sentinel/sentinel.hpp"

namespace orvik::bind::sentinel {

namespace {

using namespace py::literals;

// Writes the archive members into an open raw file; a failure leaves the tar stream closed without its
// end blocks, as leaving a `with tarfile.open(...)` block by an error does.
void write_members(py::object raw, const py::object& gzip_name, const py::object& accuracy_sentinel,
                   const py::object& constraints, py::object ddm_properties) {
  auto& L = state();
  py::object tar = L.tarfile.attr("open")("name"_a = gzip_name, "mode"_a = "w:gz", "fileobj"_a = raw);
  try {
    if (truthy(accuracy_sentinel))
      add_archive_member(tar, "accuracy_sentinel.pkl", L.pickle.attr("dumps")(accuracy_sentinel));
    if (ddm_properties.is_none()) ddm_properties = py::dict();
    ddm_properties["drift_model_version"] = archive_version_text();
    add_archive_member(tar, "ddm_properties.json", archive_json(ddm_properties));
    if (truthy(constraints))
      add_archive_member(tar, "data_drift_constraints.json", archive_json(constraints));
  } catch (py::error_already_set& e) {
    abandon_archive(tar, e);
    throw;
  }
  tar.attr("close")();
}

void create_model_tar(py::object accuracy_sentinel, py::object constraints, py::object ddm_properties,
                      py::object path_prefix, py::object file_name) {
  auto& L = state();
  py::object os_path = L.os.attr("path");
  py::object raw = py::none();
  py::object temp_path = py::none();
  try {
    L.os.attr("makedirs")(path_prefix, "exist_ok"_a = true);
    py::str name = L.os.attr("fsdecode")(file_name);
    py::object builtin_open = L.builtins.attr("open");
    if (py::len(name) == 0 || truthy(name.attr("endswith")(py::make_tuple(L.os.attr("sep"), "/")))) {
      // Not a file name at all: let opening it raise Python's own error.
      builtin_open(name, "wb");
    }
    // The archive is written beside its target and renamed over it only once complete, so a failed
    // write never destroys an earlier good archive. A link is followed, as opening the path would.
    py::object target = os_path.attr("realpath")(name);
    py::str temp_name =
        format(".{}.{}.tmp", os_path.attr("basename")(target), L.uuid.attr("uuid4")().attr("hex"));
    temp_path = os_path.attr("join")(os_path.attr("dirname")(target), temp_name);
    raw = builtin_open(temp_path, "xb");
    write_members(raw, target, accuracy_sentinel, constraints, ddm_properties);
    raw.attr("flush")();
    L.os.attr("fsync")(raw.attr("fileno")());
    raw.attr("close")();
    if (truthy(os_path.attr("isfile")(target))) {
      // Keep the permissions of the archive being replaced, as truncating it in place would.
      py::object mode = L.os.attr("stat")(target).attr("st_mode");
      L.os.attr("chmod")(temp_path, mode.attr("__and__")(07777));
    }
    L.os.attr("replace")(temp_path, target);
  } catch (py::error_already_set& e) {
    // Cleaning up is best effort and the original error is the one to report. The temporary file is
    // unlinked whether or not closing it succeeds: on a full disk the close fails too, and a file left
    // behind would keep the disk full.
    try {
      if (!raw.is_none()) raw.attr("close")();
    } catch (py::error_already_set&) {
    }
    try {
      if (!temp_path.is_none() && truthy(os_path.attr("lexists")(temp_path))) L.os.attr("unlink")(temp_path);
    } catch (py::error_already_set&) {
    }
    if (e.matches(PyExc_OSError) || e.matches(L.pickle.attr("PickleError")) ||
        e.matches(L.tarfile.attr("TarError"))) {
      raise_while_handling(PyExc_Exception, py::str(kTarError), e);
    }
    throw;
  }
}

}  // namespace

void register_archive(ClassBuilder& cls) {
  cls.def_static("create_model_tar",
                 // Refused before anything is written: the archive would otherwise be complete on disk and
                 // fail only when read back (a pickled text is no sentinel), or a directory would be made
                 // for a missing name.
                 {Param("accuracy_sentinel",
                        Arg::instance("service.core.entity.accuracy_sentinel.AccuracySentinel").or_none()),
                  Param("constraints", py::none(), Arg::mapping().or_none()),
                  Param("ddm_properties", py::none(), Arg::mapping().or_none()),
                  Param("path_prefix", py::str("."), Arg::path()),
                  Param("file_name", py::str("accuracy_sentinel.tar.gz"), Arg::path())},
                 &create_model_tar,
                 R"(Writes the sentinel archive (gzip tar) to file_name and returns None.
accuracy_sentinel: the AccuracySentinel to store, or None to leave it out.
constraints: the JSON-ready rules document, a mapping; None or empty leaves it out.
ddm_properties: the properties mapping, or None; it gains "drift_model_version" in place.
path_prefix: a directory (str, bytes or os.PathLike), created with its parents first.
file_name: the archive's path (str, bytes or os.PathLike), not joined to path_prefix; replaced only by a complete archive.
Before anything is written, raises TypeError naming the argument when accuracy_sentinel is neither None nor an AccuracySentinel, constraints or ddm_properties is neither None nor a mapping, or path_prefix or file_name is no path (None among them).
OS, pickle and tar errors become Exception("There was a problem creating tar file for drift detection model."); others pass through.)");
}

}  // namespace orvik::bind::sentinel
