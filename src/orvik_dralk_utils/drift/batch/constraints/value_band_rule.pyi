from typing import Any

import pandas as pd
from pyspark.sql import DataFrame as SparkDataFrame

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule

class ValueBandRule(FeatureRule):
    def __init__(self) -> None: ...
    def learn_constraints(self, column: DataColumn, training_data: SparkDataFrame) -> None: ...  # type: ignore[override]
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> None: ...
    def to_json(self) -> dict[str, Any]: ...
    def from_json(self, json_obj: dict[str, Any]) -> None: ...
