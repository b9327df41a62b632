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
    @classmethod
    def find_correlated_attributes(
        cls, training_data: DataFrame, model_details: dict, protected_attribute: str
    ) -> list[dict[str, Any]]: ...
    @classmethod
    def build_correlation_identification_model(
        cls, data: DataFrame, features: list, categorical_features: list, label_column: str
    ) -> dict[str, Any]: ...
    @classmethod
    def get_aggregate_coefficients(cls, coefficient_matrix: Any) -> list: ...

class BandAssigners:
    @classmethod
    def find_correlated_maj_min(
        cls, training_data: DataFrame, protected_attribute_details: dict, correlated_attributes: list
    ) -> tuple[list[dict[str, Any]], list[dict[str, Any]]]: ...
    @classmethod
    def find_maj_min_mapping(
        cls,
        data: DataFrame,
        protected_attribute: str,
        maj_min: list,
        correlated_attributes: list,
        categorical_columns: list,
    ) -> list[dict[str, Any]]: ...
    @classmethod
    def get_mapping_for_categorical_corr_attr(
        cls, spark_df: DataFrame, correlated_attribute: str
    ) -> list[dict[str, Any]]: ...
    @classmethod
    def get_mapping_for_numerical_corr_attr(
        cls, spark_df: DataFrame, correlated_attribute: str
    ) -> list[dict[str, Any]]: ...
    @classmethod
    def get_formatted_correlation_values(cls, correlation_info: dict) -> list[dict[str, Any]]: ...
