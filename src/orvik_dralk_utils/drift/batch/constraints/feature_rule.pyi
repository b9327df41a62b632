from typing import Any

import pandas as pd

from orvik_dralk_utils.drift.batch.util.constants import ConstraintKind, ConstraintName

class FeatureRule:
    """A batch rule: `name` and `kind` members, `id`, `columns`, `content` and `constraint_learned`. Subclasses learn, check and serialise themselves."""
    name: ConstraintName | None
    id: str
    kind: ConstraintKind | None
    columns: list[str]
    content: dict[str, Any]
    constraint_learned: bool
    def __init__(self, name: ConstraintName | None = None, kind: ConstraintKind | None = None) -> None:
        """A new, unlearnt rule with a random id, no columns and empty content.
        name: the rule's ConstraintName member.
        kind: its ConstraintKind member."""
    def generate_id(self) -> None:
        """Sets `id` from the rule's name and columns (a name-based UUID text) and returns it."""
    def learn_constraints(self, *args: Any, **kwargs: Any) -> None:
        """Learns the rule from column statistics and a Spark data frame; each rule defines it."""
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> None:
        """Marks the violating payload rows in `result_df`; each rule defines it.
        payload: pandas frame holding the rule's columns.
        result_df: pandas frame sharing the payload's index; the value-band and grouped-band rules need a False column named by the rule's id in it before the call."""
    def to_json(self) -> dict[str, Any]:
        """The serialised rule {name, id, kind, columns, content}; each rule defines it.
        Here it raises NotImplementedError."""
    def from_json(self, json_obj: dict[str, Any]) -> None:
        """Restores id, kind, columns and content; the rule then counts as learnt.
        json_obj: a mapping as to_json writes it, read back from JSON or not; missing entries become None.
        A value that is no mapping (its JSON text, a pandas frame or series) raises AttributeError; an envelope key spelt near name, id, kind, columns or content while that key is absent raises ValueError; columns that are no list or a content that is no mapping raise TypeError; all before the rule changes."""
