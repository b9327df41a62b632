"""Stand-in for the service's general utilities: the bins of one numeric column of a table."""
import numpy as np

_BIN_COUNT = 4


def get_numerical_bins(table, attribute):
    """Equal-width bins [lower, upper] over the column's non-missing values, lowest first.

    Neighbouring bins share their edge; integer columns get whole-number edges.
    """
    values = table[attribute].dropna()
    if len(values) == 0:
        return []
    low, high = values.min(), values.max()
    if low == high:
        edges = [low, high]
    else:
        edges = list(np.linspace(low, high, _BIN_COUNT + 1))
    if values.dtype.kind in "iu":
        edges = [int(round(e)) for e in edges]
    else:
        edges = [float(e) for e in edges]
    return [[edges[i], edges[i + 1]] for i in range(len(edges) - 1)]
