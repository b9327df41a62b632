"""Stand-in for the service's general utilities: the bins of one numeric column of a table."""
import numpy as np

_BIN_COUNT = 4


def get_numerical_bins(table, attribute):
    """Equal-width bins [lower, upper] over the column's non-missing values, lowest first.

    The bins part the values: each upper edge lies just below the next bin's lower edge (one less for
    integer columns), and the last bin ends at the largest value.
    """
    values = table[attribute].dropna()
    if len(values) == 0:
        return []
    low, high = values.min(), values.max()
    edges = np.linspace(low, high, _BIN_COUNT + 1)
    if values.dtype.kind in "iu":
        starts = sorted({int(round(e)) for e in edges[:-1]})
        ends = [s - 1 for s in starts[1:]] + [int(high)]
    else:
        starts = sorted({float(e) for e in edges[:-1]})
        ends = [float(np.nextafter(s, -np.inf)) for s in starts[1:]] + [float(high)]
    return [[s, e] for s, e in zip(starts, ends)]
