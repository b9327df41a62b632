from typing import Any

import pandas as pd

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule

class LabelShareRule(FeatureRule):
    """The training categories of one column with their row counts (content "frequency_distribution": category key -> rows); payload values that match none of the keys are violations."""
    def __init__(self) -> None:
        """A new, unlearnt rule with a random id; learn_constraints or from_json fills it."""
    def learn_constraints(self, column: DataColumn, training_data: Any) -> None:  # type: ignore[override]
        """Takes the categories and their row counts from the column's statistics.
        column: the column's DataColumn, with its `value_counts`.
        training_data: not used."""
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> None:
        """Marks the payload rows whose value matches no stored category (missing values included): a value matches the key that is its text, and a number (not a truth value) also a key that is the text of an equal number ("20" matches 20.0, "18.0" matches 18). A missing value (None, NaN, pd.NA, pd.NaT) matches no key: the keys "None", "nan", "<NA>" and "NaT" match those texts only.
        payload: pandas frame holding the rule's column.
        result_df: pandas frame on the payload's index (another index raises ValueError, naming both); the check writes its own column named by the rule's id."""
    def to_json(self) -> dict[str, Any]:
        """The serialised rule: name, id, kind, columns and content (the rule's own objects)."""
    def from_json(self, json_obj: dict[str, Any]) -> None:
        """Restores the rule from its serialised form; it then counts as learnt.
        json_obj: a mapping as to_json writes it, read back from JSON or not.
        The whole document is held to the kind's form before the rule changes: a document that is no mapping (its JSON text, a pandas frame or series) raises AttributeError (TypeError where the reader takes exactly a dict); a value of the wrong type (a count or limit held as text, a stored null) raises TypeError; a value the form does not allow (a negative count, a NaN or infinite limit, min above max, another kind's name, kind or column count) or a key spelt near one the rule reads while that key is absent raises ValueError; each names the rule, the path of the value and what the form expects."""
