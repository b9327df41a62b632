from typing import Any, Sequence

from pyspark.sql import Column

class SQLUtils:
    @classmethod
    def get_cat_filter_query(cls, column_name: str, operator: str, values: Sequence[Any]) -> Column: ...
    @classmethod
    def get_num_filter_query(cls, column_name: str, values: Sequence[Sequence[float]]) -> Column: ...
