"""Column statistics read by the service rules."""
from typing import Any, TypeVar

import pandas as pd

_C = TypeVar("_C", bound=DataColumn)

class DataColumn:
    """Statistics of one training column, as the service rules read them.
    name: the column's name in the training table and in payloads.
    value_counts: a pandas series from category to its row count in training.
    percentiles: the 25th, 50th and 75th percentiles of a numeric column, or None.
    """


    name: str
    value_counts: pd.Series | None
    percentiles: Any
    def __init__(self, name: str, value_counts: pd.Series | None = None, percentiles: Any = None) -> None:
        """Holds the given statistics unchanged.
        name: the column's name (exactly a str).
        value_counts: a pandas series from category to row count (the pair and grouped-spread rules read it).
        percentiles: the column's 25th, 50th and 75th percentiles (the value-spread rule hands them to remove_outliers).
        """
    @classmethod
    def from_series(cls: type[_C], series: pd.Series, name: str | None = None) -> _C:
        """The statistics of one training column.
        series: the column's values, a pandas series (another kind, a frame among them, raises TypeError; the frame that frame['x'] gives when the frame holds "x" twice raises ValueError naming the repeated name); nulls are left out of counts and percentiles.
        name: the column's name; None takes the series' own name. A text of a str subclass (numpy.str_) is kept as a plain str. A name that is not a str (a number from a frame's integer column labels) raises TypeError naming it and the fix, frame.columns = frame.columns.astype(str).
        Percentiles are computed for a numeric, non-boolean series with values; otherwise None.
        """
