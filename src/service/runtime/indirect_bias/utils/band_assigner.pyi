from typing import Any, Iterable, Mapping

import pandas as pd

class BandAssigner:
    """Class for utility methods that map the values of correlated attributes over the majority and minority groups of a protected attribute"""

    @classmethod
    def get_indirect_majority_minority_for_categorical_attr(
        cls, dataset: pd.DataFrame, protected_attribute: Any, co_related_attributes: list[Any], majority: Iterable[Any],
        minority: Iterable[Any]
    ) -> tuple[list[dict[str, Any]], list[dict[str, Any]]]: ...
    @classmethod
    def get_mapping_for_co_related_attributes(
        cls, dataset: pd.DataFrame, co_related_attributes: Iterable[Any],
        numerical_bins_map: Mapping[Any, Any] | None = None
    ) -> list[dict[str, Any]]: ...
    @classmethod
    def get_bins_mapping(
        cls, dataset: pd.DataFrame, attribute: Any, bins: Any = None, bins_count: int = 4
    ) -> list[dict[str, Any]]: ...
    @classmethod
    def get_indirect_majority_minority_for_numerical_attr(
        cls, dataset: pd.DataFrame, protected_attribute: Any, co_related_attributes: list[Any],
        majority: Iterable[Any], minority: Iterable[Any]
    ) -> tuple[list[dict[str, Any]], list[dict[str, Any]]]: ...
    @classmethod
    def get_numerical_bins(
        cls, dataset: pd.DataFrame, co_related_attributes: Iterable[Any], bins_count: int = 10
    ) -> dict[Any, list[list[Any]]]: ...
    @classmethod
    def get_formatted_correlation_values(cls, correlation_values: Mapping[Any, Any]) -> list[dict[str, Any]]: ...
    @classmethod
    def get_correlated_maj_min(cls, maj_min_value: Any, correlations: Any) -> dict[str, Any]: ...
