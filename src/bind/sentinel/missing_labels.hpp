// The refusal of training rows without a label, shared by the sentinel's training and the builder's run.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik::bind::sentinel {

namespace py = pybind11;

// Raises ValueError naming the label column and how many of its rows hold no label (None, NaN, NaT or
// pandas' NA), when any does. `labels` is the label column as a pandas series.
void refuse_missing_labels(const py::object& labels, py::handle label_column);

}  // namespace orvik::bind::sentinel
