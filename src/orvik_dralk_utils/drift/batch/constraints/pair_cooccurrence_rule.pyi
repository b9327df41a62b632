from typing import Any

import pandas as pd
from pyspark.sql import DataFrame as SparkDataFrame

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule

class PairCooccurrenceRule(FeatureRule):
    """Pairs of categories of two categorical columns that occur together much less often than their shares predict."""
    source_column: str | None
    target_column: str | None
    def __init__(self) -> None:
        """A new, unlearnt rule with a random id and no columns; learn_constraints or from_json fills it."""
    def learn_constraints(  # type: ignore[override]
        self,
        source_column: DataColumn,
        target_column: DataColumn,
        training_data: SparkDataFrame,
        total_rows: int,
    ) -> None:
        """Learns the pairs of categories of two categorical columns that occur together much less often than their shares predict (one Spark job).
        source_column, target_column: the two columns' DataColumns, with their `value_counts`.
        training_data: the Spark frame holding both columns.
        total_rows: the frame's row count (an int)."""
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> None:
        """Not available on the batch rule: raises NotImplementedError. Load the rule's document (to_json()) into service.core.constraints.pair_cooccurrence_rule.PairCooccurrenceRule with from_json(); its check_violations(payload, result_df) marks the rows holding a rare pair.
        payload: pandas frame holding both columns.
        result_df: pandas frame sharing the payload's index."""
    def to_json(self) -> dict[str, Any]:
        """The serialised rule {name, id, kind, columns, content}, keys in that order.
        name and kind are the members' values; columns is the rule's columns list; content is the rule's own mapping, not a copy."""
    def from_json(self, json_obj: dict[str, Any]) -> None:
        """Restores the rule and its source and target column names; it then counts as learnt.
        json_obj: a mapping as to_json writes it, read back from JSON or not.
        The whole document is held to the kind's form before the rule changes: a document that is no mapping (its JSON text, a pandas frame or series) raises AttributeError (TypeError where the reader takes exactly a dict); a value of the wrong type (a count or limit held as text, a stored null) raises TypeError; a value the form does not allow (a negative count, a NaN or infinite limit, min above max, another kind's name, kind or column count) or a key spelt near one the rule reads while that key is absent raises ValueError; each names the rule, the path of the value and what the form expects."""
