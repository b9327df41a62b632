"""Learns the batch rule set of one training dataset on Spark, rule by rule."""
import logging
from typing import Any, Callable, Union

import pandas as pd

from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet

logger: logging.Logger

class FeatureRuleLearner:
    # Fields in the order the step classes store them; the learner itself stores training_data,
    # feature_columns, categorical_columns, callback and numerical_columns when built, and summary_df,
    # constraint_set and _bucketed_from during a learning call.
    constraint_set: FeatureRuleSet
    training_data: Any  # pyspark.sql.DataFrame; the bucketed frame after a learning call
    summary_df: pd.DataFrame
    feature_columns: list[str]
    categorical_columns: list[str]
    callback: Callable[..., Any]
    numerical_columns: list[str]
    _bucketed_from: tuple[Any, Any]  # (frame given to the bucketing, frame it returned)
    def __init__(
        self, training_data: Any, feature_columns: "list", categorical_columns: "list", callback: Callable[..., Any]
    ) -> None: ...
    def _FeatureRuleLearner__compute_summary_df(self, tail_discard_threshold: float = 0.01) -> pd.DataFrame: ...
    def learn_constraints(
        self,
        enable_two_col_learner: "bool",
        categorical_unique_threshold: "float",
        max_distinct_categories: "int",
        max_ranges_modifier: "Union[float, dict]",
        tail_discard_threshold: "float",
        user_overrides: list = ...,
    ) -> FeatureRuleSet: ...
    def learn_constraints_v2(
        self,
        enable_two_col_learner: "bool",
        categorical_unique_threshold: "float",
        max_distinct_categories: "int",
        max_ranges_modifier: "Union[float, dict]",
        tail_discard_threshold: "float",
        user_overrides: list = ...,
    ) -> FeatureRuleSet: ...

class ColStatsComputer(FeatureRuleLearner):
    def __init__(
        self,
        ctrset: FeatureRuleSet,
        training_data: Any,
        summary_df: pd.DataFrame,
        feature_columns: "list",
        categorical_columns: "list",
        callback: Callable[..., Any],
    ) -> None: ...
    def compute_stats(
        self,
        total_rows: "int",
        categorical_unique_threshold: "float",
        max_distinct_categories: "int",
        max_ranges_modifier: Union[float, dict],
        tail_discard_threshold: "float",
    ) -> None: ...
    def _ColStatsComputer__validate_params(
        self, categorical_unique_threshold: Any, max_distinct_categories: Any
    ) -> None: ...

class SingleColCtrLearner(FeatureRuleLearner):
    def __init__(
        self,
        ctrset: FeatureRuleSet,
        training_data: Any,
        feature_columns: "list",
        categorical_columns: "list",
        callback: Callable[..., Any],
    ) -> None: ...
    def _learn_constraints_helper(self, column: Any, constraint: Any, is_learn_constraint: Any) -> Any: ...
    def learn_constraints(self, user_overrides: list = ...) -> None: ...  # type: ignore[override]

class TwoColCtrLearner(FeatureRuleLearner):
    def __init__(
        self,
        ctrset: FeatureRuleSet,
        training_data: Any,
        feature_columns: "list",
        categorical_columns: "list",
        callback: Callable[..., Any],
    ) -> None: ...
    def _learn_constraints_helper(
        self, src_col: str, tgt_col: str, constraint: Any, total_rows: Any = None, is_learn_constraint: "bool" = False
    ) -> Any: ...
    def learn_constraints(  # type: ignore[override]
        self, total_rows: "int", max_distinct_categories: "int", user_overrides: list = ...
    ) -> None: ...

class ConstraintLearner(FeatureRuleLearner):
    def __init__(
        self,
        ctrset: FeatureRuleSet,
        training_data: Any,
        feature_columns: "list",
        categorical_columns: "list",
        callback: Callable[..., Any],
    ) -> None: ...
    def learn_constraints(  # type: ignore[override]
        self,
        bucket_columns: list[str],
        buckets: dict[str, list[tuple[Any, Any]]],
        enable_two_col_learner: "bool",
        max_distinct_categories: "int",
        user_overrides: list = ...,
    ) -> None: ...
    def _ConstraintLearner__add_constraints_to_set(self, constraints: Any) -> None: ...
