from collections import OrderedDict as OrderedDict
from typing import Any, Mapping

import pandas as pd
from service.core.constraints.column import DataColumn as DataColumn
from service.core.constraints.constants import ConstraintKind as ConstraintKind
from service.core.constraints.constants import ConstraintName as ConstraintName
from service.core.constraints.feature_rule import FeatureRule as FeatureRule

CATEGORY_PROPORTION_THRESHOLD: float

class PairCooccurrenceRule(FeatureRule):
    src_col_name: str | None
    trgt_col_name: str | None
    rare_combinations: list[dict[str, Any]] | OrderedDict[Any, Any]
    def __init__(self) -> None: ...
    def learn_constraints(  # type: ignore[override]
        self, source_column: DataColumn, target_column: DataColumn, training_data: pd.DataFrame
    ) -> None: ...
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> dict[str, Any]: ...
    def check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> dict[str, Any]: ...
    def to_json(self) -> dict[str, Any]: ...
    def from_json(self, json_obj: Mapping[str, Any]) -> None: ...
    def __get_support(self, category_counts: Mapping[Any, int], totals_rows: int) -> dict[Any, float]: ...
    def __get_lift(
        self, src_col_support: Mapping[Any, float], trgt_col_support: Mapping[Any, float]
    ) -> dict[Any, dict[Any, float]]: ...
    def __get_expected_joint_counts(
        self, src_unique_counts: Mapping[Any, int], trgt_unique_counts: Mapping[Any, int], total_rows: int
    ) -> dict[Any, dict[Any, int]]: ...
