import logging
from typing import Any

from orvik_dralk_utils.fairness.batch.utils.date_util import DateUtil as DateUtil
from pyspark.ml.feature import Bucketizer as Bucketizer
from pyspark.sql import DataFrame

logger: logging.Logger

class ProxyGroupCounter:
    """Counts of a protected group's rows over the values of its correlated attributes.

    Count entry: {"feature_value": value or bin, "fav_count": favourable rows, "total_count": rows, "row_percent": total_count / group_count * 100, rounded to 2 places (the integer 0 when group_count is not positive)}.
    A bin [lower, upper] counts the rows from its lower edge up to the next bin's lower edge; the last bin ends just above the largest upper edge; rows outside are counted nowhere.
    Distribution row: [protected attribute, group, attribute, feature_value, fav_count, total_count - fav_count, row_percent, group type].
    A frame of another kind (a pandas frame, None) where a Spark frame goes raises TypeError naming the argument, the kind it takes and the kind given, and a column name the frame holds twice ValueError naming it, before any Spark job.
    """

    @classmethod
    def get_correlated_attr_group_counts(
        cls,
        group_val: Any,
        group_correlations: list,
        group_df: DataFrame,
        group_fav_df: DataFrame,
        group_count: int,
        group_fav_count: int,
    ) -> dict[Any, list[dict[str, Any]]]:
        """The count entries of a group's correlated attributes.

        group_val: the group, named in the log lines.
        group_correlations: list: the group's "correlations" from its majority/minority mapping.
        group_df: Spark frame of the group's rows.
        group_fav_df: Spark frame of the group's rows with a favourable label.
        group_count: int, the group's rows; the divisor of row_percent. A negative count raises ValueError naming it.
        group_fav_count: int, the group's favourable rows; when not positive, every fav_count is 0 and group_fav_df is not read.
        A count that is not exactly an int (a float, a truth value, a number given as text) raises TypeError naming it.
        An attribute that group_df (or group_fav_df, when read) lacks raises KeyError naming it and the columns held, before any Spark job.
        Returns {attribute: [count entries]} for the values or bins that have rows; text and truth-valued attributes by value, others by bin.
        """

    @classmethod
    def _get_group_counts_for_cat_correlated_attr(
        cls, correlated_attr_details: dict, group_df: DataFrame, group_fav_df: DataFrame, group_count: int,
        group_fav_count: int,
    ) -> list[dict[str, Any]]:
        """The count entries of one text or truth-valued attribute, in the order of its values.

        correlated_attr_details: one correlation {"feature", "values"} of the group.
        The other parameters: as for get_correlated_attr_group_counts.
        """

    @classmethod
    def _get_group_counts_for_num_correlated_attr(
        cls, correlated_attr_details: dict, group_df: DataFrame, group_fav_df: DataFrame, group_count: int,
        group_fav_count: int,
    ) -> list[dict[str, Any]]:
        """The count entries of one numerical attribute, one per bin with rows, in the order of its bins.

        correlated_attr_details: one correlation {"feature", "values"} of the group; each value a [lower, upper] bin.
        The other parameters: as for get_correlated_attr_group_counts.
        """

    @classmethod
    def get_correlated_attr_dist_values(
        cls, protected_attr: str, protected_attr_group: Any, correlated_attr_counts: dict, protected_attr_group_type: str
    ) -> list[list[Any]]:
        """The distribution rows of a group's count entries.

        protected_attr: str, the protected attribute's name.
        protected_attr_group: the group; passed on.
        correlated_attr_counts: dict, the result of get_correlated_attr_group_counts.
        protected_attr_group_type: str naming the group's type; passed on.
        Returns one distribution row per count entry.
        """
