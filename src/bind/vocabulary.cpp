/*
 * Registers the three vocabulary enumerations on the Python module through make_enum, each member
 * a (name, stored value) pair; only ConstraintName takes its members from the caller.
 */
#include "bind/vocabulary.hpp"

#include "bind/class_builder.hpp"

namespace orvik::bind {

void define_vocabulary(py::module_ m, const EnumMembers& names) {
  make_enum(m, "ColumnType",
            {{"CATEGORICAL", "categorical"},
             {"NUMERIC_DISCRETE", "numeric_discrete"},
             {"NUMERIC_CONTINUOUS", "numeric_continuous"}},
            "Kinds of training columns.");
  make_enum(m, "ConstraintKind", {{"SINGLE_COLUMN", "single_column"}, {"TWO_COLUMN", "two_column"}},
            "Number of columns a rule spans.");
  make_enum(m, "ConstraintName", names, "Names of the rule classes.");
}

}  // namespace orvik::bind
