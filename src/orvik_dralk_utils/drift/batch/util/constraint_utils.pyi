from typing import Any, Mapping, Sequence

from orvik_dralk_utils.drift.batch.util.constants import ConstraintKind, ConstraintName

BASE_MAX_BINS: float
LIMIT_BUFFER: float

def check_user_override(
    column_names: Sequence[str],
    constraint_kind: ConstraintKind,
    user_overrides: Sequence[Mapping[str, Any]] | None,
) -> tuple[bool, bool]:
    """Returns (learn the distribution rule, learn the range rule) for these columns; both default to true.
    column_names: the rule's column names, in order.
    constraint_kind: the rule's ConstraintKind value.
    user_overrides: None or a list of mappings {"columns": [...], "constraint_kind": kind value (optional), "learn_distribution_constraint": bool, "learn_range_constraint": bool}; the last one naming exactly these columns (and this kind, when it gives one) wins. A switch that is absent is true, None is false; one that is no truth value (a text such as "false", a list) raises TypeError naming the override and the key."""
def get_max_bins_for_column(
    column_name: str, approx_distinct_counts: Mapping[str, int], max_ranges_modifier: float
) -> int:
    """Bucket limit of a column: BASE_MAX_BINS times the modifier, rounded, at least 1. A continuous column whose bucket count (its range over its bucket width) exceeds the limit has its tails discarded, and is skipped when it still exceeds it: raise the modifier to learn such a column (typically a whole-number column with a wide range, learnt from many rows).
    column_name: the column's name.
    approx_distinct_counts: mapping from column name to its (approximate) distinct count; it sets no limit.
    max_ranges_modifier: a finite number, or a mapping from column name to one with an optional "default" (else 1); None means 1. A modifier that is no finite number raises ValueError."""
def get_tail_thresholds(tail_discard_threshold: float) -> list[str]:
    """Spark summary percentile names of the lower and upper tail bounds, e.g. ["1%", "99%"] for 0.01.
    tail_discard_threshold: share of rows in each tail, between 0 and 0.5."""
def get_constraint_id(constraint_name: ConstraintName, columns: Sequence[str]) -> str:
    """Id of a rule: a name-based UUID text of the rule name and its columns, so rules differing in either differ.
    constraint_name: the rule's ConstraintName member (or its value).
    columns: the rule's column names, in order."""
def get_processed_key(value: Any) -> str:
    """Text key of a category: its text form, as pandas gives the values of a column turned into text.
    value: the category."""
def get_primitive_value(value: Any) -> Any:
    """A NumPy number or decimal as the plain Python number of the same value; anything else as it is.
    value: the value converted."""
def get_limits_with_buffer(min_value: float, max_value: float) -> tuple[float, float]:
    """Inclusive limits (lower, upper) of a span widened by LIMIT_BUFFER of its width on each side.
    min_value, max_value: the span's bounds (real numbers)."""
