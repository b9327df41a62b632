from typing import Any, Sequence, TypeVar

_R = TypeVar("_R", bound=Range)

class Range:
    """A numeric span `min`..`max` holding `count` training rows. Nothing checks that min is at most max, and `merge` widens a span in place."""
    min: Any
    max: Any
    count: Any
    def __init__(self, bounds: Sequence[Any], count: Any) -> None:
        """A span of training values.
        bounds: its (min, max) pair.
        count: the training rows it holds."""
    def has(self, value: Any, threshold: Any = 1) -> bool:
        """Whether min - threshold <= value <= max + threshold (the chained comparison's own result).
        value: the number tested.
        threshold: how far beyond each bound a value still counts as inside."""
    def is_close_to(self, another_range: Range, threshold: Any = 1) -> bool:
        """Whether the two spans, each widened by `threshold`, touch or overlap.
        another_range: the other Range.
        threshold: the widest gap between the spans that still counts as close."""
    def merge(self: _R, another_range: Range) -> _R:
        """Widens this span to cover `another_range` and adds its count; returns this span.
        another_range: the Range taken in."""
    def to_json(self) -> dict[str, Any]:
        """The Range item {"min", "max", "count"} with plain numbers as bounds."""
    def __str__(self) -> str: ...
    def __repr__(self) -> str: ...

def merge_ranges(
    ranges: list[_R], buffer: float = 0.1, discard: bool = False, is_integer: bool = False
) -> list[_R]:
    """Joins spans whose gap is at most `buffer` times the overall extent, in ascending order of min; an empty input is returned as it is.
    ranges: the Range spans (left unchanged; joined spans are copies).
    buffer: the widest gap joined, as a share of the extent from the lowest min to the highest max.
    discard: drop joined spans holding no more than 0.5 % of all rows.
    is_integer: round the widest gap up to a whole number.
    With spans to join, a buffer that is no number (its text among them) raises TypeError and a buffer of NaN
    ValueError, naming it; discard and is_integer take True, False, a number or None, which reads as false, and
    anything else (a text such as "false", a list) raises TypeError naming it. An empty ranges is returned before
    these are looked at."""
