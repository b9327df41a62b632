from typing import Any, Iterable, Mapping, Sequence

import pandas as pd
from sklearn.linear_model import LinearRegression as LinearRegression
from sklearn.linear_model import LogisticRegression as LogisticRegression
from sklearn.model_selection import train_test_split as train_test_split

class AssociationScanner:
    """Class for utility methods related to finding co-related attributes of a given protected attribute"""

    @classmethod
    def pre_processing_df(
        cls, dataset: pd.DataFrame, protected_attribute: Any, target: Any
    ) -> tuple[pd.DataFrame, list[Any], list[Any]]: ...
    @classmethod
    def category_finder(cls, protected_attribute: Any, obj_df_headers: Sequence[Any]) -> str: ...
    @classmethod
    def find_correlation_coefficient(
        cls, dataset: pd.DataFrame, protected_attribute: Any, target: Any, pa_type: str
    ) -> tuple[list[float], float] | None: ...
    @classmethod
    def co_related_attributes_identifier(
        cls, final_dataset: pd.DataFrame, headers: Any, obj_df_headers: Sequence[Any], protected_attribute: Any,
        target: Any
    ) -> list[dict[str, Any]]: ...
    @classmethod
    def get_co_relation_information(cls, co_related_features: Mapping[Any, Any]) -> list[dict[str, Any]]: ...
    @classmethod
    def get_co_related_attributes_list(cls, correlations: Iterable[Mapping[str, Any]]) -> list[Any]: ...
    @classmethod
    def find_co_related_attributes(
        cls, dataset: pd.DataFrame, protected_attribute: Any, target: Any
    ) -> list[dict[str, Any]]: ...
