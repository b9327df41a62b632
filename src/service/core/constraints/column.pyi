from typing import Any, TypeVar

import pandas as pd

_C = TypeVar("_C", bound=DataColumn)

class DataColumn:
    name: str
    value_counts: pd.Series | None
    percentiles: Any
    def __init__(self, name: str, value_counts: pd.Series | None = None, percentiles: Any = None) -> None: ...
    @classmethod
    def from_series(cls: type[_C], series: pd.Series, name: str | None = None) -> _C: ...
