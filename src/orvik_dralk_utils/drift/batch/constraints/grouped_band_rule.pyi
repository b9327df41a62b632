from typing import Any

import pandas as pd
from pyspark.sql import DataFrame as SparkDataFrame

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule

class GroupedBandRule(FeatureRule):
    """Bands of a continuous target column per frequent category of a source column (content "source_column", "target_column", "ranges": category key -> Range items); payload rows of a stored category whose target lies outside all its buffered bands are violations."""
    source_column: str | None
    target_column: str | None
    def __init__(self) -> None:
        """A new, unlearnt rule with a random id and no columns; learn_constraints or from_json fills it."""
    def learn_constraints(  # type: ignore[override]
        self,
        source_column: DataColumn,
        target_column: DataColumn,
        training_data: SparkDataFrame,
        total_rows: int | None,
    ) -> None:
        """Counts the training rows per frequent source category and target bucket (one Spark job) and merges each category's buckets into bands.
        source_column: the categorical source's DataColumn, with its `value_counts` and `count`.
        target_column: the continuous target's DataColumn, with its bucket `splits`.
        training_data: the bucketed Spark frame, holding the source and "<target>_buckets".
        total_rows: not used."""
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> None:
        """Marks the payload rows of a stored category whose target lies outside all of its buffered bands. A source value is of the category whose key is its text and, for a number (not a truth value), of every category whose key is the text of an equal number ("31" takes 31.0). A missing source value (None, NaN, pd.NA, pd.NaT) is of no category: the keys "None", "nan", "<NA>" and "NaT" take those texts only.
        payload: pandas frame holding the source and target columns.
        result_df: pandas frame on the payload's index (another index raises ValueError, naming both); it must already hold a False column named by the rule's id (KeyError without it), into which the marks are OR-ed."""
    def to_json(self) -> dict[str, Any]:
        """The serialised rule; "columns" is [source_column, target_column]."""
    def from_json(self, json_obj: dict[str, Any]) -> None:
        """Restores the rule and its source and target column names; it then counts as learnt.
        json_obj: a mapping as to_json writes it, read back from JSON or not.
        The whole document is held to the kind's form before the rule changes: a document that is no mapping (its JSON text, a pandas frame or series) raises AttributeError (TypeError where the reader takes exactly a dict); a value of the wrong type (a count or limit held as text, a stored null) raises TypeError; a value the form does not allow (a negative count, a NaN or infinite limit, min above max, another kind's name, kind or column count) or a key spelt near one the rule reads while that key is absent raises ValueError; each names the rule, the path of the value and what the form expects."""
