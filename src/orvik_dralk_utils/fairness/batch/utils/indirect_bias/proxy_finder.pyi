import logging
from operator import itemgetter as itemgetter
from typing import Any

from orvik_dralk_utils.fairness.batch.utils.date_util import DateUtil as DateUtil
from orvik_dralk_utils.fairness.batch.utils.sql_utils import SQLUtils as SQLUtils
from pyspark.ml import Pipeline as Pipeline
from pyspark.ml.classification import LogisticRegression as LogisticRegression
from pyspark.ml.feature import QuantileDiscretizer as QuantileDiscretizer
from pyspark.ml.feature import StandardScaler as StandardScaler
from pyspark.ml.feature import StringIndexer as StringIndexer
from pyspark.ml.feature import VectorAssembler as VectorAssembler
from pyspark.ml.regression import LinearRegression as LinearRegression
from pyspark.sql import DataFrame

logger: logging.Logger
MODEL_ACCURACY_THRESHOLD: float
CORRELATION_COEFFICIENT_THRESHOLD: float
CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD: float
BINS_COUNT: int

class ProxyFinder:
    """Class for correlation identification utilities

    Proxy list: [{"feature": column name, "correlation_value": share}], strongest first, at most five.
    "correlation_value" is the feature's share of the absolute model weights of all features, rounded to 4 places; it is not a correlation. For a classification model a feature's weight is the sum of its absolute coefficients over the rows of the coefficient matrix: one row per class when the protected attribute has three or more classes, a single row for two.
    Quality gate: a classification model whose test accuracy is below MODEL_ACCURACY_THRESHOLD, or a regression model whose normalized_rmse is above 1, gives an empty proxy list; so does a quality figure that is missing or NaN.
    The model's training and test rows are split at random (0.8 / 0.2) without a seed, so a proxy near CORRELATION_COEFFICIENT_THRESHOLD can come and go between runs.
    Selection: the shares above mean - stdev (mean + stdev when the mean is not above the stdev); of their five largest, those of at least CORRELATION_COEFFICIENT_THRESHOLD; when none is, the leading ones until their sum reaches CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD, or none when all five fall short.
    For a number-valued protected attribute the correlation model is a penalised linear regression (regParam 0.3, elasticNetParam 0.8), which can set the weights of weaker proxies to zero: such a proxy is not found, and the stronger ones take its share.
    The thresholds are read from this module at every search.
    A frame of another kind (a pandas frame, None) where a Spark frame goes raises TypeError naming the argument, the kind it takes and the kind given, and a column name the frame holds twice ValueError naming it, before any Spark job.
    """

    @classmethod
    def find_correlated_attributes(
        cls, training_data: DataFrame, model_details: dict, protected_attribute: str
    ) -> list[dict[str, Any]]:
        """The proxy list of a protected attribute (see the class).

        training_data: Spark frame with the model's feature columns and the protected attribute.
        model_details: dict with "feature_columns" (list of the model's feature column names) and "categorical_columns" (list of the categorical ones among them); the protected attribute, when they hold it, is left out of both, since a proxy is another attribute: so is a name that differs from it only in letter case ("SEX" for "sex"), which Spark reads as the same column.
        protected_attribute: the protected attribute's column name; the correlation model's label.
        A "feature_columns" or "categorical_columns" that is not a list (a text, None, a tuple) raises TypeError naming the key; a column that training_data lacks, a feature, categorical column or the protected attribute, raises KeyError naming it and the columns held; a threshold of this module given as text raises TypeError naming it: each before the search starts.
        A missing value (null, or NaN in a float or double column) in a feature or in the protected attribute raises ValueError naming the columns; so does an infinite one (inf or -inf) in a float or double column, a frame with no rows, and a text feature that "categorical_columns" does not list.
        The search needs at least two candidate columns (feature and categorical columns together, the protected attribute left out): none raises ValueError and one statistics.StatisticsError naming it, before any model is fit.
        Returns the proxy list; empty when the quality gate fails or no feature stands out.
        """

    @classmethod
    def build_correlation_identification_model(
        cls, data: DataFrame, features: list, categorical_features: list, label_column: str
    ) -> dict[str, Any]:
        """Trains the correlation model on the scaled features: a logistic regression for a text or truth-valued label, else a penalised linear regression (regParam 0.3, elasticNetParam 0.8, an elastic-net penalty that is mostly L1). The penalty can set the weights of weaker features to zero, where a least-squares fit would give them a share.

        data: Spark frame with the feature columns and the label column.
        features: list of the feature column names.
        categorical_features: list of the feature column names indexed as categories.
        label_column: the label's column name; left out of the features when either list holds it, also in another letter case (which Spark reads as the same column).
        A column that data lacks raises KeyError naming it, what it was for and the columns held, before any Spark job.
        The rows are split at random into training and test rows (0.8 / 0.2), without a seed.
        A missing value (null, or NaN in a float or double column) in a used feature or in the label raises ValueError naming the columns, before any stage is fit: fill them or drop those rows first. So does an infinite one (inf or -inf) in a float or double column, and a frame with no rows.
        A text feature that categorical_features does not list raises ValueError naming it, before any Spark job.
        Returns {"model_type": constants.CLASSIFICATION_MODEL_TYPE or REGRESSION_MODEL_TYPE, "accuracy" (classification) or "normalized_rmse" (regression: test RMSE / the label's test standard deviation), "training_features", "feature_coefficients" (one per training feature)}.
        """

    @classmethod
    def get_aggregate_coefficients(cls, coefficient_matrix: Any) -> list:
        """Per feature, the sum over the matrix rows of the absolute coefficients.

        coefficient_matrix: rows of coefficients, one per class, none longer than the first.
        """

class BandAssigners:
    """Class for utility methods related to computing indirect majority/minority of correlated attributes
    from majority/minority of protected attribute

    Majority/minority mapping: one {"feature_value": group, "correlations": [...]} per group, in the groups' order.
    Correlation: {"feature": attribute, "values": [{"feature_value": value or [min, max] bin, "relative_weight": share, rounded to 4 places}]}.
    Text and truth-valued attributes list their ten largest value shares of the group's rows; other attributes list BINS_COUNT quantile buckets as [min, max] with their share of the group's values, fullest first.
    A frame of another kind (a pandas frame, None) where a Spark frame goes raises TypeError naming the argument, the kind it takes and the kind given, and a column name the frame holds twice ValueError naming it, before any Spark job.
    """

    @classmethod
    def find_correlated_maj_min(
        cls, training_data: DataFrame, protected_attribute_details: dict, correlated_attributes: list
    ) -> tuple[list[dict[str, Any]], list[dict[str, Any]]]:
        """The majority and minority mappings of a protected attribute.

        training_data: Spark frame with the protected attribute and the correlated attributes.
        protected_attribute_details: dict with "feature" (the protected attribute's column name), "majority" and "minority" (lists of groups: values for a text or truth-valued column, [lower, upper] ranges otherwise); a "feature" that is no text, or a group list that is not a list, raises TypeError naming the key, before any Spark job.
        correlated_attributes: list of the correlated attributes' column names; an infinite value (inf or -inf) in a numerical one raises ValueError naming it.
        A column that training_data lacks raises KeyError naming it, what it was for and the columns held, before any Spark job.
        Returns (majority mapping, minority mapping).
        """

    @classmethod
    def find_maj_min_mapping(
        cls,
        data: DataFrame,
        protected_attribute: str,
        maj_min: list,
        correlated_attributes: list,
        categorical_columns: list,
    ) -> list[dict[str, Any]]:
        """The mapping of some groups.

        data: Spark frame with the protected attribute and the correlated attributes.
        protected_attribute: its column name.
        maj_min: list of groups: values, or [lower, upper] ranges (both bounds included) when the protected attribute is not in categorical_columns.
        correlated_attributes: list of column names.
        categorical_columns: list of the column names counted by value; the others are bucketed.
        A protected or correlated attribute that data lacks raises KeyError naming it and the columns held.
        Returns one {"feature_value": group, "correlations": [...]} per group, in order.
        """

    @classmethod
    def get_mapping_for_categorical_corr_attr(
        cls, spark_df: DataFrame, correlated_attribute: str
    ) -> list[dict[str, Any]]:
        """The ten largest value shares of one attribute.

        spark_df: Spark frame of one group's rows.
        correlated_attribute: the column name; KeyError naming it when spark_df lacks it.
        Returns at most ten {"feature_value", "relative_weight"} entries, largest share first.
        """

    @classmethod
    def get_mapping_for_numerical_corr_attr(
        cls, spark_df: DataFrame, correlated_attribute: str
    ) -> list[dict[str, Any]]:
        """The quantile buckets of one attribute.

        spark_df: Spark frame of one group's rows.
        correlated_attribute: the column name; KeyError naming it when spark_df lacks it.
        BINS_COUNT, the number of buckets, is a whole number from 2 (an int, a NumPy integer or a whole real): given as text or another kind it raises TypeError naming it, and a number that is none (1, 2.5, inf) ValueError.
        An infinite value (inf or -inf) raises ValueError naming the attribute, since no bin of the group counts can hold it.
        Returns one {"feature_value": [min, max], "relative_weight"} entry per non-empty bucket, fullest first.
        """

    @classmethod
    def get_formatted_correlation_values(cls, correlation_info: dict) -> list[dict[str, Any]]:
        """Value entries from a mapping.

        correlation_info: dict of value to share.
        Returns [{"feature_value": value, "relative_weight": share}] in the dict's order.
        """
