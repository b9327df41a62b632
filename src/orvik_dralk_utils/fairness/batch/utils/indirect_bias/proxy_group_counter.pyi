import logging
from typing import Any

from orvik_dralk_utils.fairness.batch.utils.date_util import DateUtil as DateUtil
from pyspark.ml.feature import Bucketizer as Bucketizer
from pyspark.sql import DataFrame

logger: logging.Logger

class ProxyGroupCounter:
    @classmethod
    def get_correlated_attr_group_counts(
        cls,
        group_val: Any,
        group_correlations: list,
        group_df: DataFrame,
        group_fav_df: DataFrame,
        group_count: int,
        group_fav_count: int,
    ) -> dict[Any, list[dict[str, Any]]]: ...
    @classmethod
    def _get_group_counts_for_cat_correlated_attr(
        cls, correlated_attr_details: dict, group_df: DataFrame, group_fav_df: DataFrame, group_count: int,
        group_fav_count: int,
    ) -> list[dict[str, Any]]: ...
    @classmethod
    def _get_group_counts_for_num_correlated_attr(
        cls, correlated_attr_details: dict, group_df: DataFrame, group_fav_df: DataFrame, group_count: int,
        group_fav_count: int,
    ) -> list[dict[str, Any]]: ...
    @classmethod
    def get_correlated_attr_dist_values(
        cls, protected_attr: str, protected_attr_group: Any, correlated_attr_counts: dict, protected_attr_group_type: str
    ) -> list[list[Any]]: ...
