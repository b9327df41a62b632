import logging
from typing import Any

import pandas as pd
from pyspark.sql import DataFrame as SparkDataFrame

from orvik_dralk_utils.drift.batch.util.constants import ColumnType

logger: logging.Logger

class DataColumn:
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
    def __init__(self, name: str, dtype: ColumnType) -> None: ...
    def compute_stats(
        self,
        training_data: SparkDataFrame,
        total_rows: int,
        max_bins_for_range_constraint: int,
        tail_discard_threshold: float = 0.01,
    ) -> None: ...
    def set_numeric_stats(self, max_bins_for_range_constraint: int, tail_discard_threshold: float) -> None: ...
    def to_json(self) -> dict[str, Any]: ...
    def from_json(self, json_obj: dict[str, Any]) -> None: ...
