"""Joint constraint miner: partition counts on Spark executors, rules from them on the driver."""
import logging
from typing import Any, Iterable, Mapping, Sequence

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule

logger: logging.Logger

class JointRuleMiner:
    """
    One-pass miner of the batch rules. Spark calls the object on every partition of the training rows (fields named by
    `columns`); each call returns the partition's counts, which the builder operations merge into value-band,
    grouped-band and rare-pair rules. Category-share rules come from the column statistics.
    """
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
    ) -> None:
        """
        Stores the arguments as given; a single text given for a list of column names raises TypeError naming the
        argument, before anything is stored.
        columns: names of a row's fields in order (the feature columns, then the bucket columns).
        bucket_columns: names of the bucket columns, each counted into value bands.
        buckets: mapping from each bucketized column's name to its (lower, upper) bucket edges by bucket index.
        categorical_columns: names of the categorical columns (kept as cat_columns).
        categorical_categories: mapping from a categorical column's name to the categories whose numeric bands are
        counted; a column without an entry, or with an empty list, gets none.
        numerical_range_columns: DataColumn objects of the numeric columns (kept as num_range_columns); their name is
        read, and by get_grouped_band_rules their tails.
        catcat_distribution_columns: (source, target) column name pairs whose value and joint counts are kept.
        """
    def __call__(self, data: Iterable[Sequence[Any]]) -> list[dict[str, Any]]:
        """
        Counts one partition: `data` yields rows whose fields follow `columns`. Returns a new list of one-key records
        holding the counts of the whole partition (none for an empty one): one "value_band_rule" per bucket column (JSON
        text of rows per bucket index), one "grouped_band_rule" per categorical column with listed categories and
        numeric column with a bucket column (bucket spans per listed category) and one "pair_cooccurrence_rule" per
        column pair (value and joint counts).
        """
    def get_label_share_rule(self, categorical_columns: Iterable[DataColumn]) -> list[LabelShareRule]:
        """
        One learnt LabelShareRule per column statistics object (name, value_counts), in order: the share of each
        category under its processed key. A column without counted values (every value missing) gets no rule.
        categorical_columns: DataColumn objects of the categorical columns, with their value_counts.
        """
    def get_value_band_rules(
        self, result: Iterable[Mapping[str, Any]], buckets: Mapping[str, Sequence[tuple[Any, Any]]]
    ) -> list[ValueBandRule]:
        """
        One learnt ValueBandRule per key of `buckets` whose bucket column the partition records count: rows per bucket
        summed over all records, keyed by the bucket's lower edge as a plain number, in ascending bucket order. Indexes
        without a bucket are left out.
        result: the partition records collected from every partition (other kinds are skipped).
        buckets: mapping from each bucketized column's name to its (lower, upper) bucket edges by bucket index.
        """
    def get_grouped_band_rules(self, result: Iterable[Mapping[str, Any]]) -> list[GroupedBandRule]:
        """
        One learnt GroupedBandRule per (source, target) pair of the "grouped_band_rule" records, in order of first
        appearance: per category, the spans of all records added up by bounds (less the outer buckets of a target in
        `num_range_columns` that hold a discarded tail), joined where they lie within a tenth of the category's extent
        and kept when they hold more than 0.5 % of its rows.
        result: the partition records collected from every partition (other kinds are skipped).
        """
    def get_pair_cooccurrence_rules(self, result: Iterable[Mapping[str, Any]]) -> list[PairCooccurrenceRule]:
        """
        One learnt batch PairCooccurrenceRule per (source, target) pair of the "pair_cooccurrence_rule" records that has
        a rare combination, in order of first appearance: the counts of all records summed, and per source value (first
        met first) the target values whose joint count stays below the expected count, sorted.
        result: the partition records collected from every partition (other kinds are skipped).
        """
