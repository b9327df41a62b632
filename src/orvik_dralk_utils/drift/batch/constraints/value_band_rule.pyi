from typing import Any

import pandas as pd
from pyspark.sql import DataFrame as SparkDataFrame

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule

class ValueBandRule(FeatureRule):
    """Training rows per bucket of one continuous column (content "ranges": lower bucket edge -> rows); payload values outside every buffered band are violations."""
    def __init__(self) -> None:
        """A new, unlearnt rule with a random id; learn_constraints or from_json fills it."""
    def learn_constraints(self, column: DataColumn, training_data: SparkDataFrame) -> None:  # type: ignore[override]
        """Counts the training rows per bucket of one continuous column (one Spark job).
        column: the column's DataColumn, with its bucket `splits`.
        training_data: the bucketed Spark frame, holding the bucket index column "<name>_buckets"."""
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> None:
        """Marks the payload rows whose value lies in none of the buffered bands.
        payload: pandas frame holding the rule's column.
        result_df: pandas frame on the payload's index (another index raises ValueError, naming both); it must already hold a False column named by the rule's id (KeyError without it), which the check sets to True on the marked rows."""
    def to_json(self) -> dict[str, Any]:
        """The serialised rule: name, id, kind, columns and content (the rule's own objects)."""
    def from_json(self, json_obj: dict[str, Any]) -> None:
        """Restores the rule from its serialised form; it then counts as learnt.
        json_obj: a mapping as to_json writes it, read back from JSON or not.
        The whole document is held to the kind's form before the rule changes: a document that is no mapping (its JSON text, a pandas frame or series) raises AttributeError (TypeError where the reader takes exactly a dict); a value of the wrong type (a count or limit held as text, a stored null) raises TypeError; a value the form does not allow (a negative count, a NaN or infinite limit, min above max, another kind's name, kind or column count) or a key spelt near one the rule reads while that key is absent raises ValueError; each names the rule, the path of the value and what the form expects."""
