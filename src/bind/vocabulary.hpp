// The constraint vocabulary. Each package has its own copy of the three enumerations; the member values
// are stored in constraints documents and serialised rules, so they never change.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace orvik::bind {

namespace py = pybind11;

using EnumMembers = std::vector<std::pair<const char*, const char*>>;

// ColumnType and ConstraintKind (identical in both packages) and ConstraintName with `names`.
void define_vocabulary(py::module_ m, const EnumMembers& names);

}  // namespace orvik::bind
