"""Stand-in for the service's general utilities: the bins of one numeric column of a table."""
import math

import numpy as np

_BIN_COUNT = 4


def _grid_down(value):
    """The largest multiple of 0.01 (as the nearest double) at or below `value`."""
    if not math.isfinite(value):
        return value
    k = math.floor(value * 100)
    while k / 100 > value:
        k -= 1
    while (k + 1) / 100 <= value:
        k += 1
    return k / 100


def _grid_up(value):
    """The smallest multiple of 0.01 (as the nearest double) at or above `value`."""
    return -_grid_down(-value)


def get_numerical_bins(table, attribute):
    """Equal-width bins [lower, upper] over the column's non-missing values, lowest first.

    Integer columns: the bins part the values; each upper edge is one less than the next bin's lower
    edge, and the last bin ends at the largest value.
    Real columns: the edges lie on the 2-decimal grid, each bin's lower edge at or below its smallest
    value and its upper edge at or above its largest, so edges rounded to 2 decimals still hold every
    value; a bin that holds no value is left out, and two bins may share the 0.01 step where they meet.
    """
    values = table[attribute].dropna()
    if len(values) == 0:
        return []
    low, high = values.min(), values.max()
    edges = np.linspace(low, high, _BIN_COUNT + 1)
    if values.dtype.kind in "iu":
        starts = sorted({int(round(e)) for e in edges[:-1]})
        ends = [s - 1 for s in starts[1:]] + [int(high)]
        return [[s, e] for s, e in zip(starts, ends)]
    starts = np.unique(edges[:-1].astype(float))
    reals = values.to_numpy(dtype=float)
    slots = np.searchsorted(starts, reals, side="right") - 1
    bins = []
    for slot in range(len(starts)):
        held = reals[slots == slot]
        if len(held):
            bins.append([_grid_down(float(held.min())), _grid_up(float(held.max()))])
    return bins
