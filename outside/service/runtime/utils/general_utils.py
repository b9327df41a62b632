"""Stand-in for the service's general utilities: the bins of one numeric column of a table."""
import numpy as np

from service.core.constraints import _entry_checks as checks

from service.core.constraints._entry_checks import declare_arguments

_BIN_COUNT = 4


def _numeric_column(table, attribute):
    """The one numeric column `attribute` of `table`; bad arguments are refused by the toolkit's checks, in
    the caller's terms, as the rule manager refuses them."""
    checks.require_pandas_frame(table, "table")
    checks.require_columns(table, [attribute], "table", "the column to bin")
    column = table[attribute]
    if column.dtype.kind not in "biuf":
        raise TypeError(f"The column {attribute!r} is of dtype {column.dtype}, which the binning does not read: "
                        f"it bins numbers. Convert the column first, for example table[{attribute!r}]"
                        ".astype(\"float64\").")
    return column


def _grid_down(values):
    """The largest multiple of 0.01 (as the nearest double) at or below each value."""
    values = np.asarray(values, dtype=float)
    with np.errstate(invalid="ignore", over="ignore"):
        k = np.floor(values * 100)
        # values * 100 may be rounded across a grid point; one step either way puts it right.
        k = np.where(k / 100 > values, k - 1, k)
        k = np.where((k + 1) / 100 <= values, k + 1, k)
    return np.where(np.isfinite(values), k / 100, values)


def _grid_up(values):
    """The smallest multiple of 0.01 (as the nearest double) at or above each value."""
    return -_grid_down(-np.asarray(values, dtype=float))


@declare_arguments(
    table="any: a pandas frame, checked by the function itself", attribute="column name or None"
)
def get_numerical_bins(table, attribute):
    """Bins [lower, upper] over the column's non-missing values, lowest first, about four of equal width.

    The bins part the values: with both ends included, every non-missing value lies in exactly one bin.
    Integer columns: each upper edge is one less than the next bin's lower edge, and the last bin ends
    at the largest value.
    Real columns: the edges lie on the 2-decimal grid (a bin's lower edge at or below its smallest
    value, its upper edge at or above its largest), so the edges rounded to 2 decimals, as the band
    assigner stores them, are the same edges and still part the values. Two neighbouring bins are cut
    only where their edges leave no value in both: where a grid point lies strictly between the two
    values, or the two values sit on different grid points. Each cut is the usable one nearest an
    equal-width boundary, so a column with few usable cuts has fewer bins: one when its values all lie
    between two neighbouring grid points, or when every grid point among them is held by a value that
    another value lies less than 0.01 below.

    A table that is no pandas DataFrame or an attribute that is no single label raises TypeError, a column
    the table lacks KeyError, a name it holds twice ValueError, and a column of no numbers TypeError, each
    naming what to change.
    """
    values = _numeric_column(table, attribute).dropna()
    if len(values) == 0:
        return []
    low, high = values.min(), values.max()
    with np.errstate(invalid="ignore"):
        edges = np.linspace(low, high, _BIN_COUNT + 1)
    if values.dtype.kind in "iu":
        starts = sorted({int(round(e)) for e in edges[:-1]})
        ends = [s - 1 for s in starts[1:]] + [int(high)]
        return [[s, e] for s, e in zip(starts, ends)]
    distinct = np.unique(values.to_numpy(dtype=float))
    below, above = distinct[:-1], distinct[1:]
    # A cut between two neighbouring values: the lower bin ends at the grid point at or above the one,
    # the upper bin starts at the grid point at or below the other.
    ends, starts = _grid_up(below), _grid_down(above)
    usable = (ends < starts) | ((ends == starts) & (below < ends) & (ends < above))
    gaps = np.flatnonzero(usable)
    cuts = []
    if len(gaps):
        middles = (below[gaps] + above[gaps]) / 2
        with np.errstate(invalid="ignore"):
            cuts = sorted({int(gaps[np.argmin(np.abs(middles - boundary))]) for boundary in edges[1:-1]})
    first = [0] + [c + 1 for c in cuts]
    last = cuts + [len(distinct) - 1]
    lows, highs = _grid_down(distinct[first]), _grid_up(distinct[last])
    # Adding 0.0 turns a -0.0 edge into 0.0, which compares the same and reads better.
    return [[float(lo) + 0.0, float(hi) + 0.0] for lo, hi in zip(lows, highs)]
