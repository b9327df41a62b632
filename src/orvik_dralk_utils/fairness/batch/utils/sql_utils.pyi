from typing import Any, Sequence

from pyspark.sql import Column

class SQLUtils:
    """Row conditions selecting one protected group, built as Spark column expressions."""

    @classmethod
    def get_cat_filter_query(cls, column_name: str, operator: str, values: Sequence[Any]) -> Column:
        """A condition that keeps the rows of some values.

        column_name: str, the column.
        operator: str, "==" (the only one).
        values: list of values; a row is kept when its column equals one of them; None keeps null rows.
        """

    @classmethod
    def get_num_filter_query(cls, column_name: str, values: Sequence[Sequence[float]]) -> Column:
        """A condition that keeps the rows within some ranges.

        column_name: str, the column.
        values: list of [lower, upper] pairs of numbers; a row is kept when its column lies within one of them, both bounds included.
        """
