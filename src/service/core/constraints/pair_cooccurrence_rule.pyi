"""Service rule of rare category pairs."""
from collections import OrderedDict as OrderedDict
from typing import Any, Mapping, Protocol

import pandas as pd
from service.core.constraints.column import DataColumn as DataColumn
from service.core.constraints.constants import ConstraintKind as ConstraintKind
from service.core.constraints.constants import ConstraintName as ConstraintName
from service.core.constraints.feature_rule import FeatureRule as FeatureRule

CATEGORY_PROPORTION_THRESHOLD: float

class _CountedColumn(Protocol):
    """A column object as the rule reads it, whatever its class (a DataColumn, the caller's own)."""
    @property
    def name(self) -> str: ...
    @property
    def value_counts(self) -> pd.Series: ...


class PairCooccurrenceRule(FeatureRule):
    """Pairs of categories of a source and a target column that occur together much less often than the two categories' shares predict; a payload row holding such a pair violates the rule (code "ZKVDD9001E").
    A pair is rare when its expected count e = int(CATEGORY_PROPORTION_THRESHOLD x source share x target share x rows) lies strictly between 2 and int(0.02 x rows) and the pair occurs fewer than e times in the training rows (0 times included). The bounds hold e, not the pair's own count; a table of fewer than 200 rows has no rare pair.
    The batch rare-pair rule has no check of its own: load its serialised rule with from_json and check here.
    """


    src_col_name: str | None
    trgt_col_name: str | None
    rare_combinations: list[dict[str, Any]] | OrderedDict[Any, Any]
    def __init__(self) -> None:
        """A new, unlearnt rule: name PAIR_COOCCURRENCE_RULE, kind TWO_COLUMN, src_col_name and trgt_col_name None, rare_combinations an empty OrderedDict."""
    def learn_constraints(  # type: ignore[override]
        self, source_column: _CountedColumn, target_column: _CountedColumn, training_data: pd.DataFrame
    ) -> None:
        """Learns the rare pairs of two categorical columns; learnt when at least one pair is rare.
        source_column: the source column's statistics: any object whose attributes name and value_counts (a pandas series from category to row count, read and never called) hold them, such as a DataColumn, a types.SimpleNamespace or a dataclass of the caller's.
        target_column: the target column's statistics, read likewise: its name and value_counts.
        Anything else in place of either (an object without one of the two, or whose value_counts is a method, as a pandas Series' is; a frame, None, a name) raises TypeError naming the argument and DataColumn.from_series, before anything is set.
        A name that is no str (a number from a frame's integer column labels, None, bytes; NumPy's str_ is one) raises TypeError naming the argument and the fix, frame.columns = frame.columns.astype(str), before anything is set: the rule stores the name in its document, which takes only a text.
        training_data: the training table, a pandas frame holding both columns once; all its rows count, rows with a null count toward no pair. Another kind of frame raises TypeError before anything is set; a missing column raises KeyError and a column held twice ValueError, each naming it, after the names and `columns` are set.
        The entries (by source value) and each entry's target values are in ascending order; categories of kinds that do not compare (texts beside numbers) are ordered numbers and truth values first, then texts, then other kinds grouped by type name, each in its own order.
        A training source category missing from source_column.value_counts raises KeyError.
        CATEGORY_PROPORTION_THRESHOLD is read from the module at each call. One that makes an expected count no finite number (NaN, an infinity, or a product beyond the doubles) raises int()'s ValueError or OverflowError for the first such pair, before any pair is tested. Only the targets whose expected count can lie between the bounds are tested, so the time grows with the rows and the categories, not with source x target categories.
        """
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> dict[str, Any]:
        """Marks the payload rows holding a stored rare pair; check_violations is the entry.
        payload: the complete payload rows, a pandas frame with both rule columns and "scoring_id".
        result_df: the caller's result table, marked through its "scoring_id" column; read only once a row is to be marked, when one that is no pandas frame raises TypeError naming it.
        Returns the violation info for "ZKVDD9001E", or {}: a rule without rare pairs (never learnt, read back from its own unlearnt document, or learnt without finding one) returns {} for any payload.
        """
    def check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> dict[str, Any]:
        """Marks the payload rows whose (source, target) values equal a stored rare pair.
        payload: a pandas frame with the rule's two columns and a "scoring_id" column (a rule column it lacks raises KeyError naming the rule and the columns it holds).
        result_df: the caller's result table with a "scoring_id" column; each row whose id is that of a marked payload row gets 1 in the column named by the rule's id (other rows of a new column hold NaN). result_df is read and checked only once a row is to be marked, before any mark: then one that is no pandas frame raises TypeError naming it, and a result table of no rows raises ValueError naming both indexes. When no row is to be marked (no complete payload row, or none holding a rare pair), {} is returned and result_df, whatever it is, is left untouched.
        Values match by Python's `==` unchanged: the text "1" does not match a stored 1. A stored text that is a number's own text ("20", "18.0": a batch rule holds the categories of a text column so) also matches a number cell equal to it, never a truth value; a stored number equal to the cell is matched in its place.
        Payload rows with a missing value in either rule column are dropped before checking.
        A category unseen in training is not reported: only stored rare pairs are.
        Returns {rule id: {name, code "ZKVDD9001E", parameters [source, target], columns, message}}, or {} when no row is marked.
        """
    def to_json(self) -> dict[str, Any]:
        """The serialised rule {name, id, kind, columns, content}, keys in that order.
        name and kind are the members' values; columns is the rule's columns list; content is the rule's own mapping, not a copy.
        """
    def from_json(self, json_obj: Mapping[str, Any]) -> None:
        """Restores the rule from a serialised rule (as to_json writes it); the rule then counts as learnt.
        json_obj: the serialised rule, exactly a dict; its id, kind, columns and content are taken without copies, its name is not read.
        Sets src_col_name to the content's "source_column" (None when absent).
        Sets trgt_col_name to the content's "target_column" (None when absent).
        Sets rare_combinations to the content's "rare_combinations" (None when absent).
        The whole document is held to the kind's form before the rule changes: a document that is no mapping (its JSON text, a pandas frame or series) raises AttributeError (TypeError where the reader takes exactly a dict); a value of the wrong type (a count or limit held as text, a tuple where a list goes, a stored null of a content key) raises TypeError; a value the form does not allow (a negative count, a NaN or infinite limit, min above max, another kind's name, kind or column count), a missing key a nested part needs, a key one level away from its place, or a key spelt near one the rule reads while that key is absent raises ValueError; each names the rule, the path of the value and what the form expects. A stored null of the envelope's name, id, columns or content reads as the key's absence.
        A batch rare-pair rule's serialised rule (same content keys) loads here too.
        """
    def __get_support(self, category_counts: Mapping[Any, int], totals_rows: int) -> dict[Any, float]:
        """Share of the rows per category, in the order of category_counts.
        category_counts: a dict from category to row count.
        totals_rows: the row count to divide by (exactly an int).
        """
    def __get_lift(
        self, src_col_support: Mapping[Any, float], trgt_col_support: Mapping[Any, float]
    ) -> dict[Any, dict[Any, float]]:
        """{source: {target: source share x target share}}.
        src_col_support: a dict from source category to share.
        trgt_col_support: a dict from target category to share.
        """
    def __get_expected_joint_counts(
        self, src_unique_counts: Mapping[Any, int], trgt_unique_counts: Mapping[Any, int], total_rows: int
    ) -> dict[Any, dict[Any, int]]:
        """{source: {target: int(lift x CATEGORY_PROPORTION_THRESHOLD x total_rows)}}.
        src_unique_counts: a dict from source category to row count.
        trgt_unique_counts: a dict from target category to row count.
        total_rows: the training table's row count (exactly an int).
        """
