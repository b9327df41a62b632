// The private CPython calls the bindings rely on, in one place. Their meaning and form are checked for
// each Python minor version this project builds for (3.10 and 3.11); any other version stops the build
// here, so a call whose meaning changed is never compiled in silently. To support a new version, check
// each call below against that version's headers and widen the guard.
#pragma once

#include <Python.h>

#if PY_VERSION_HEX < 0x030A0000 || PY_VERSION_HEX >= 0x030C0000
#error \
    "bind/cpython_private.hpp holds private CPython calls checked for Python 3.10 and 3.11 only; check them against this version's headers before widening the guard"
#endif

namespace orvik::bind::cpython {

// Whether a dict keeps its keys in a table shared with others (the split table an instance __dict__
// starts with), so a copy of it shares that table too.
inline bool dict_has_split_table(PyObject* dict) {
  return _PyDict_HasSplitTable(reinterpret_cast<PyDictObject*>(dict));
}

// The attribute `name` of a type found along its MRO without calling any descriptor: a borrowed
// reference, or null (and no error set) when no class in the MRO defines it.
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) { return _PyType_Lookup(type, name); }

}  // namespace orvik::bind::cpython
