import logging
from typing import Any

import pandas as pd
from pyspark.sql import DataFrame as SparkDataFrame

from orvik_dralk_utils.drift.batch.util.constants import ColumnType

logger: logging.Logger

class DataColumn:
    """Statistics of one training column: its ColumnType, row count, category counts (`value_counts`), numeric statistics, bucket `splits` and whether rules are learnt for it (`skip_learning`, with `skip_learning_reason`)."""
    name: str
    dtype: ColumnType
    sparse: bool
    skip_learning: bool
    summary: pd.Series | None
    splits: list[Any] | Any
    is_integer: bool
    count: int
    approx_count_distinct: int
    is_tails_discarded: bool
    tail_thresholds: list[str] | None
    skip_learning_reason: str | None
    # Set by the statistics.
    min: Any
    max: Any
    mean: Any
    std: Any
    percentiles: Any
    bin_width: Any
    value_counts: pd.Series
    def __init__(self, name: str, dtype: ColumnType) -> None:
        """A column without statistics yet.
        name: the column's name (a str).
        dtype: its ColumnType member."""
    def compute_stats(
        self,
        training_data: SparkDataFrame,
        total_rows: int,
        max_bins_for_range_constraint: int,
        tail_discard_threshold: float = 0.01,
    ) -> None:
        """Fills the statistics: category counts for categorical and discrete columns (one Spark job), numeric statistics and splits from `summary` for continuous ones. A column with skip_learning true only takes total_rows as its count.
        training_data: the Spark frame holding the column (not looked at for a skipped column).
        total_rows: the frame's row count (an int).
        max_bins_for_range_constraint: most buckets a continuous column may have (an int).
        tail_discard_threshold: share of rows cut off at each tail when there are more buckets."""
    def set_numeric_stats(self, max_bins_for_range_constraint: int, tail_discard_threshold: float) -> None:
        """Numeric statistics, skip decision and bucket splits from the column's summary series.
        max_bins_for_range_constraint: most buckets the column may have (an int).
        tail_discard_threshold: share of rows cut off at each tail when there are more buckets."""
    def to_json(self) -> dict[str, Any]:
        """The column object of the constraints document."""
    def from_json(self, json_obj: dict[str, Any]) -> None:
        """Restores the statistics from a column object.
        json_obj: a column object as to_json writes it, read back from JSON or not; held to its declared form first (a value that is no mapping, a pandas frame or series among them, or its JSON text raises AttributeError, a count held as text TypeError, a negative count, min above max, or a learnt continuous column without its percentiles ValueError), before the column changes. A key stored as null reads as the key's absence; a column without "bin_width" has none and writes none back, and "approx_count_distinct" is kept as stored."""
