// The notebook-facing sentinel builder: validated settings, sentinel training with its quality gate,
// rule learning through the service's rule manager, and the sentinel archive as bytes or a file.
#include <pybind11/pybind11.h>

#include "bind/class_builder.hpp"
#include "bind/sentinel/builder.hpp"

namespace py = pybind11;

PYBIND11_MODULE(sentinel_builder, m) {
  m.doc() = "Notebook driver of accuracy-sentinel training, rule learning and the sentinel archive.";
  for (const char* name : {"io", "json", "pickle", "tarfile", "warnings", "sklearn"})
    py::module_::import(name);
  // The rule manager first, then the sentinel, whose module installs its process-wide warning filter
  // and random seed when it loads.
  m.attr("FeatureRuleMgr") = py::module_::import("service.core.constraints.manager").attr("FeatureRuleMgr");
  m.attr("AccuracySentinel") =
      py::module_::import("service.core.entity.accuracy_sentinel").attr("AccuracySentinel");

  orvik::bind::ClassBuilder cls(
      m, "SentinelBuilder",
      "\n        Wrapper class to validate the input and provide methods to train drift model "
      "and archive it. This class is packaged in orvik_dralk_utils library and used in "
      "notebook.\n    ");
  orvik::bind::sentinel::register_builder_settings(cls);
  orvik::bind::sentinel::register_builder_run(cls, m);
  orvik::bind::sentinel::register_builder_archive(cls, m);
}
