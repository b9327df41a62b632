"""Service rule of the distribution of a numeric column within each category of another."""
from collections import OrderedDict as OrderedDict
from typing import Any, Mapping, Protocol

import numpy as np
import pandas as pd
from service.core.constraints.column import DataColumn as DataColumn
from service.core.constraints.constants import ColumnType as ColumnType
from service.core.constraints.constants import ConstraintKind as ConstraintKind
from service.core.constraints.constants import ConstraintName as ConstraintName
from service.core.constraints.feature_rule import FeatureRule as FeatureRule
from service.core.constraints.util import get_best_distribution as get_best_distribution
from service.core.constraints.util import is_distribution_outlier as is_distribution_outlier
from service.core.constraints.util import remove_outliers as remove_outliers

class _CountedColumn(Protocol):
    """A column object as the rule reads it, whatever its class (a DataColumn, the caller's own)."""
    @property
    def name(self) -> str: ...
    @property
    def value_counts(self) -> pd.Series: ...

class _NamedColumn(Protocol):
    """A column object of which only the name is read."""
    @property
    def name(self) -> str: ...


class GroupedSpreadRule(FeatureRule):
    """The best-fitting distribution of a numeric target column within each frequent category of a source column; a payload target value that is an outlier of its category's distribution violates the rule (code "ZKVDD9004E").
    The fit and the outlier test are the module's get_best_distribution, remove_outliers and is_distribution_outlier, read at each call so callers may replace them.
    """


    source_column: str | None
    target_column: str | None
    def __init__(self) -> None:
        """A new, unlearnt rule: name GROUPED_SPREAD_RULE, kind TWO_COLUMN, source_column and target_column None."""
    def learn_constraints(  # type: ignore[override]
        self, source_column: _CountedColumn, target_column: _NamedColumn, training_data: pd.DataFrame
    ) -> None:
        """Learns the target's distribution within each source category holding at least 2% of the training rows; learnt when one category gets a distribution.
        source_column: the categorical column's statistics: any object whose attributes name and value_counts (a pandas series from category to row count, read and never called) hold them, such as a DataColumn, a types.SimpleNamespace or a dataclass of the caller's.
        target_column: the numeric column's statistics, of which only the attribute name is read.
        Anything else in place of either (an object without an attribute read, or whose attribute read is a method, as a pandas Series' value_counts is; the column itself, a frame, None, a name) raises TypeError naming the argument and DataColumn.from_series, before anything is set.
        A name that is no str (a number from a frame's integer column labels, None, bytes; NumPy's str_ is one) raises TypeError naming the argument and the fix, frame.columns = frame.columns.astype(str), before anything is set: the rule stores the name in its document, which takes only a text.
        training_data: the training table, a pandas frame holding both columns once; target nulls are left out, and rows with nulls count toward the 2%. Another kind of frame raises TypeError before anything is set; when a category is frequent, a missing column raises KeyError and a column held twice ValueError, each naming it, and a target value of a frequent category that is not a number (a text such as 'Male') raises TypeError naming the column, the value and its row, before any category is fitted.
        """
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> dict[str, Any]:
        """Marks the payload rows whose target value is an outlier of its category's distribution.
        payload: the complete payload rows (check_violations drops those with a missing value first).
        result_df: the caller's result table; rows whose "scoring_id" is that of an outlying row get 1 in the column named by the rule's id.
        A category key stored as text (as every rule read back from JSON holds them) matches the cells equal to its own text or to the value it stands for, whatever the column's dtype: the number it is the str() text of ("1" and "1.0" match 1, 1.0 and True), the truth value of "true" or "false" (and so 1 or 0), or JSON's real "Infinity", "-Infinity" or "NaN" (NaN equals no cell). So on a column of texts "1" also matches the text "1", which a learnt key 1 does not. A key of another kind (a rule learnt in this process) matches the cells == to it (3.0 matches 3; 1.5 matches no int). Only a text key that stands for no value ("abc", "nan", "+1") raises ValueError, and only on a column of numbers or truth values; a key whose value no cell can hold matches nothing ("-1" on uint8, "1.5" on int64, "2" on bool, "NaN" on float64). A category not stored is not checked.
        Returns the violation info for "ZKVDD9004E" with [source, target] as parameters, or {}: a rule with an empty or missing "distribution" (never learnt, read back from its own unlearnt document, or learnt without a fit) returns {} and leaves result_df unchanged.
        """
    def to_json(self) -> dict[str, Any]:
        """The serialised rule {name, id, kind, columns, content}, keys in that order.
        name and kind are the members' values; columns is a new list [source_column, target_column] (the rule's own column in the place of one that is None); content is the rule's own mapping, not a copy.
        """
    def from_json(self, json_obj: Mapping[str, Any], columns: Mapping[str, Any] = {}) -> None:  # type: ignore[override]
        """Restores the rule from a serialised rule (as to_json writes it); the rule then counts as learnt.
        json_obj: the serialised rule, any mapping (anything with get); its id, kind, columns and content are taken without copies, its name is not read.
        Sets source_column to the content's "source_column" (None when absent).
        Sets target_column to the content's "target_column" (None when absent).
        columns: not read.
        The whole document is held to the kind's form before the rule changes: a document that is no mapping (its JSON text, a pandas frame or series) raises AttributeError (TypeError where the reader takes exactly a dict); a value of the wrong type (a count or limit held as text, a tuple where a list goes, a stored null of a content key) raises TypeError; a value the form does not allow (a negative count, a NaN or infinite limit, min above max, another kind's name, kind or column count), a missing key a nested part needs, a key one level away from its place, or a key spelt near one the rule reads while that key is absent raises ValueError; each names the rule, the path of the value and what the form expects. A stored null of the envelope's name, id, columns or content reads as the key's absence.
        """
