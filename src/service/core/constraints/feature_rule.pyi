"""Base class of the service rules."""
from typing import Any, Mapping, Sequence

import pandas as pd
from service.core.constraints.constants import ConstraintKind as ConstraintKind
from service.core.constraints.constants import ConstraintName as ConstraintName

class FeatureRule:
    """Base of the service rules: a rule's identity, the drop of incomplete payload rows before a check, restoring from a serialised rule and the violation info.
    Attributes: name (ConstraintName member), id (a random UUID text), kind (ConstraintKind member), columns, content, constraint_learned.
    Subclasses learn, check and serialise; the abstract marks are not enforced.
    """


    name: ConstraintName | None
    id: str
    kind: ConstraintKind | None
    columns: list[str]
    content: dict[str, Any]
    constraint_learned: bool
    def __init__(self, name: ConstraintName | None = None, kind: ConstraintKind | None = None) -> None:
        """A new, unlearnt rule with a fresh id and empty columns and content.
        name: the rule's ConstraintName member (None for a bare base).
        kind: the rule's ConstraintKind member, SINGLE_COLUMN or TWO_COLUMN (None for a bare base).
        """
    def learn_constraints(self) -> None:
        """Learns the rule from training data; each rule defines it with its own parameters.
        Here it raises NotImplementedError.
        """
    def to_json(self) -> dict[str, Any]:
        """The serialised rule {name, id, kind, columns, content}; each rule defines it.
        Here it raises NotImplementedError.
        """
    def __preprocess(self, payload: pd.DataFrame) -> pd.DataFrame:
        """The payload without the rows that miss a value in one of the rule's columns.
        payload: a pandas frame holding the rule's columns (a missing one raises KeyError).
        """
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> dict[str, Any]:
        """Marks the violating rows of a complete payload; each rule defines it (here it raises NotImplementedError).
        payload: the payload rows left after the drop of incomplete rows.
        result_df: the caller's result table, marked through its "scoring_id" column.
        """
    def check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> dict[str, Any]:
        """Checks a payload against the rule and returns the violation info, or {}.
        payload: a pandas frame with the rule's columns and a "scoring_id" column (a rule column it lacks raises KeyError naming the rule and the columns it holds).
        result_df: the caller's result table with a "scoring_id" column; each row whose id is that of a violating payload row gets 1 in the column named by the rule's id (other rows of a new column hold NaN).
        Payload rows with a missing value in a rule column are dropped first and never marked; with none left, {} is returned and result_df is neither read nor checked (otherwise one that is no pandas frame raises TypeError naming it). A result table of no rows raises ValueError naming both indexes once a row is to be marked, before any mark.
        """
    def from_json(self, json_obj: Mapping[str, Any]) -> None:
        """Restores id, kind, columns and content from a serialised rule; the rule then counts as learnt.
        json_obj: a serialised rule (anything with `get`); an absent key gives None, "name" is not read.
        A value that is no mapping (its JSON text, a pandas frame or series) raises AttributeError; an envelope key spelt near name, id, kind, columns or content while that key is absent raises ValueError; columns that are no list or a content that is no mapping raise TypeError; all before the rule changes.
        """
    def get_violation_info(self, code: str, parameters: Sequence[Any]) -> dict[str, dict[str, Any]]:
        """The violation info {id: {name, code, parameters, columns, message}}.
        code: a message code of the table, "ZKVDD9001E" to "ZKVDD9010E" (exactly a str; another text raises KeyError naming the argument, the text and the codes).
        parameters: the list whose first and second items fill "{0}" and "{1}" of the message (exactly a list; too few raises IndexError).
        """
