"""Service rule of the value distribution of one numeric column."""
from typing import Any, Mapping, Protocol

import pandas as pd
from service.core.constraints.column import DataColumn as DataColumn
from service.core.constraints.constants import ConstraintKind as ConstraintKind
from service.core.constraints.constants import ConstraintName as ConstraintName
from service.core.constraints.feature_rule import FeatureRule as FeatureRule
from service.core.constraints.util import get_best_distribution as get_best_distribution
from service.core.constraints.util import is_distribution_outlier as is_distribution_outlier
from service.core.constraints.util import remove_outliers as remove_outliers

class _SpreadColumn(Protocol):
    """A column object as the rule reads it, whatever its class (a DataColumn, the caller's own)."""
    @property
    def name(self) -> str: ...
    @property
    def percentiles(self) -> Any: ...


class ValueSpreadRule(FeatureRule):
    """The best-fitting distribution of one numeric column; a payload value that is an outlier of it violates the rule (code "ZKVDD9002E").
    The fit and the outlier test are the module's get_best_distribution, remove_outliers and is_distribution_outlier, read at each call so callers may replace them.
    """


    distribution: Any
    def __init__(self) -> None:
        """A new, unlearnt rule: name VALUE_SPREAD_RULE, kind SINGLE_COLUMN, distribution an empty dict."""
    def learn_constraints(self, column: _SpreadColumn, training_data: pd.DataFrame) -> None:  # type: ignore[override]
        """Learns the distribution of one numeric training column; learnt when a distribution fits.
        column: the column's statistics: any object whose attributes name and percentiles hold them (a DataColumn, a types.SimpleNamespace or a dataclass of the caller's; its value_counts is not read and may be None); the percentiles are handed to remove_outliers as they are. Anything else (an object without one of the two, or whose attribute is a method; the column itself, a frame, None, a name) raises TypeError naming the argument and DataColumn.from_series, before anything is set.
        A name that is no str (a number from a frame's integer column labels, None, bytes; NumPy's str_ is one) raises TypeError naming the argument and the fix, frame.columns = frame.columns.astype(str), before anything is set: the rule stores the name in its document, which takes only a text.
        training_data: the training table, a pandas frame holding the column once; nulls are left out. Another kind of frame raises TypeError before anything is set; a missing column raises KeyError and a column held twice ValueError, each naming it, after `columns` is set. A value that is not a number (a text such as 'Male') raises ValueError naming the column, the value and its row, after `columns` is set and before the distribution utilities are called.
        """
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> dict[str, Any]:
        """Marks the payload rows whose value is an outlier of the learnt distribution.
        payload: the complete payload rows (check_violations drops those with a missing value first).
        result_df: the caller's result table; rows whose "scoring_id" is that of an outlying row get 1 in the column named by the rule's id.
        Returns the violation info for "ZKVDD9002E" with [column] as parameters, or {}. A rule never learnt nor loaded (no column; also one read back from its own unlearnt document) raises IndexError naming it; one that learnt nothing (an empty content beside its column) returns {}.
        """
    def to_json(self) -> dict[str, Any]:
        """The serialised rule {name, id, kind, columns, content}, keys in that order.
        name and kind are the members' values; columns is the rule's columns list; content is the rule's own mapping, not a copy.
        """
    def from_json(self, json_obj: Mapping[str, Any]) -> None:
        """Restores the rule from a serialised rule (as to_json writes it); the rule then counts as learnt.
        json_obj: the serialised rule, any mapping (anything with get); its id, kind, columns and content are taken without copies, its name is not read.
        Sets distribution to the content's "distribution" (None when absent).
        The whole document is held to the kind's form before the rule changes: a document that is no mapping (its JSON text, a pandas frame or series) raises AttributeError (TypeError where the reader takes exactly a dict); a value of the wrong type (a count or limit held as text, a tuple where a list goes, a stored null of a content key) raises TypeError; a value the form does not allow (a negative count, a NaN or infinite limit, min above max, another kind's name, kind or column count), a missing key a nested part needs, a key one level away from its place, or a key spelt near one the rule reads while that key is absent raises ValueError; each names the rule, the path of the value and what the form expects. A stored null of the envelope's name, id, columns or content reads as the key's absence.
        """
