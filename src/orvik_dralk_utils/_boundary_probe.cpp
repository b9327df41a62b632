// The boundary toolkit's helpers, reachable from Python for the tests only.
#include "bind/boundary_probe.hpp"

PYBIND11_MODULE(_boundary_probe, m) {
  m.doc() =
      "The native boundary toolkit's helpers, one function each. It exists for the tests, which compare "
      "the helpers' results and errors with Python's own; nothing else imports it.";
  orvik::bind::register_boundary_probe(m);
}
