#include "bind/sentinel/missing_labels.hpp"

#include "bind/boundary.hpp"

namespace orvik::bind::sentinel {

// Refused rather than left out: training on fewer rows than the caller gave, without a word, would change
// what the sentinel learns; and left in, a missing label fails deep in the label sort or the classifier
// with an error that names neither the column nor the rows.
void refuse_missing_labels(const py::object& labels, py::handle label_column) {
  const long long missing = to_int64(labels.attr("isna")().attr("sum")());
  if (missing == 0) return;
  raise(PyExc_ValueError,
        py::str("The label column {!r} has no label in {} of {} rows (None, NaN or NA). The sentinel learns "
                "from labelled rows only: fill in those labels, or leave the rows out first, for example "
                "with frame.dropna(subset=[{!r}]).")
            .format(label_column, missing, py::len(labels), label_column));
}

}  // namespace orvik::bind::sentinel
