// The notebook-facing sentinel builder: validated settings, sentinel training with its quality gate,
// rule learning through the service's rule manager, and the sentinel archive as bytes or a file.
//   bind/sentinel/builder_settings.cpp  the module's names, the class, its constructor and validation
//   bind/sentinel/builder_run.cpp       sentinel training and rule learning
//   bind/sentinel/builder_archive.cpp   the sentinel archive
#include "bind/sentinel/builder.hpp"

namespace sentinel = orvik::bind::sentinel;

PYBIND11_MODULE(sentinel_builder, m) {
  m.doc() = "Notebook driver of accuracy-sentinel training, rule learning and the sentinel archive.";
  sentinel::load_builder_names(m);
  orvik::bind::ClassBuilder cls = sentinel::register_builder_class(m);
  sentinel::register_builder_settings(cls);
  sentinel::register_builder_run(cls, m);
  sentinel::register_builder_archive(cls, m);
}
