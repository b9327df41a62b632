from typing import Any

from pyspark.sql import DataFrame as SparkDataFrame

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule

class PairCooccurrenceRule(FeatureRule):
    source_column: str | None
    target_column: str | None
    def __init__(self) -> None: ...
    def learn_constraints(  # type: ignore[override]
        self,
        source_column: DataColumn,
        target_column: DataColumn,
        training_data: SparkDataFrame,
        total_rows: int,
    ) -> None: ...
    def from_json(self, json_obj: dict[str, Any]) -> None: ...
