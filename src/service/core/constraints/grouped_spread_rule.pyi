from collections import OrderedDict as OrderedDict
from typing import Any, Mapping

import numpy as np
import pandas as pd
from service.core.constraints.column import DataColumn as DataColumn
from service.core.constraints.constants import ColumnType as ColumnType
from service.core.constraints.constants import ConstraintKind as ConstraintKind
from service.core.constraints.constants import ConstraintName as ConstraintName
from service.core.constraints.feature_rule import FeatureRule as FeatureRule
from service.core.constraints.util import get_best_distribution as get_best_distribution
from service.core.constraints.util import is_distribution_outlier as is_distribution_outlier
from service.core.constraints.util import remove_outliers as remove_outliers

class GroupedSpreadRule(FeatureRule):
    source_column: str | None
    target_column: str | None
    def __init__(self) -> None: ...
    def learn_constraints(  # type: ignore[override]
        self, source_column: DataColumn, target_column: DataColumn, training_data: pd.DataFrame
    ) -> None: ...
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> dict[str, Any]: ...
    def to_json(self) -> dict[str, Any]: ...
    def from_json(self, json_obj: Mapping[str, Any], columns: Mapping[str, Any] = {}) -> None: ...  # type: ignore[override]
