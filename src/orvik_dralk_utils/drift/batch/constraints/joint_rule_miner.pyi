import logging
from typing import Any, Iterable, Mapping, Sequence

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule

logger: logging.Logger

class JointRuleMiner:
    columns: list[str]
    bucket_columns: list[str]
    buckets: dict[str, list[tuple[Any, Any]]]
    cat_columns: list[str]
    categorical_categories: dict[str, list[Any]]
    num_range_columns: list[DataColumn]
    catcat_distribution_columns: list[tuple[str, str]]
    def __init__(
        self,
        columns: list[str],
        bucket_columns: list[str],
        buckets: dict[str, list[tuple[Any, Any]]],
        categorical_columns: list[str],
        categorical_categories: dict[str, list[Any]],
        numerical_range_columns: list[DataColumn],
        catcat_distribution_columns: list[tuple[str, str]],
    ) -> None: ...
    def __call__(self, data: Iterable[Sequence[Any]]) -> list[dict[str, Any]]: ...
    def get_label_share_rule(self, categorical_columns: Iterable[DataColumn]) -> list[LabelShareRule]: ...
    def get_value_band_rules(
        self, result: Iterable[Mapping[str, Any]], buckets: Mapping[str, Sequence[tuple[Any, Any]]]
    ) -> list[ValueBandRule]: ...
    def get_grouped_band_rules(self, result: Iterable[Mapping[str, Any]]) -> list[GroupedBandRule]: ...
    def get_pair_cooccurrence_rules(self, result: Iterable[Mapping[str, Any]]) -> list[PairCooccurrenceRule]: ...
