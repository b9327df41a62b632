"""The column dtypes of the runtime bias path's dtype tables, and how that path reads each, written with
plain pandas so that the tables compare the modules with it.

Each dtype's column is made from small whole numbers (codes): numbers hold the code, texts "v" and the
code, truth values whether the code is odd. A row listed as missing holds the dtype's missing value where
the dtype has one. The categories of a category column are listed in the reverse of their sorted order,
with one no row holds, so that the category's order differs from both the sorted order and the order in
which the rows hold the values.

How the path reads them: only int64 and float64 are numeric attributes (binned, and their groups and
values may be [lower, upper] ranges); every other column is read by its distinct values; a string column
is read as the object column of its texts, missing ones NaN. The proxy search reads int64, float64 and
object columns only.
"""
import math

import numpy as np
import pandas as pd

DTYPES = ["int64", "float64", "object", "Int64", "Float64", "boolean", "bool", "int32", "float32",
          "category of texts", "category of numbers", "string"]
# The dtype's name as pandas gives it, where that differs from the table's name.
PANDAS_NAME = {"category of texts": "category", "category of numbers": "category"}
# Dtypes that hold no missing value: their rows listed as missing keep their code.
COMPLETE = {"int64", "bool", "int32"}


def value_of(dtype, code):
    """The value a column of `dtype` holds for `code`, as pandas gives it back."""
    if dtype in ("object", "string", "category of texts"):
        return f"v{code}"
    if dtype in ("boolean", "bool"):
        return code % 2 == 1
    if dtype in ("float64", "Float64", "float32"):
        return float(code)
    return int(code)


def column(dtype, codes, missing=(), name=None):
    """A column of `dtype` holding `codes`, with the dtype's missing value at the positions `missing`."""
    codes = list(codes)
    holes = set(missing) if dtype not in COMPLETE else set()
    values = [None if i in holes else value_of(dtype, c) for i, c in enumerate(codes)]
    if dtype in ("category of texts", "category of numbers"):
        declared = sorted({value_of(dtype, c) for c in codes} | {value_of(dtype, max(codes) + 1)}, reverse=True)
        return pd.Series(pd.Categorical(values, categories=declared), name=name)
    if dtype == "object":
        return pd.Series(values, dtype=object, name=name)
    if dtype in ("float64", "float32"):
        return pd.Series([np.nan if v is None else v for v in values], dtype=dtype, name=name)
    return pd.Series(values, dtype=dtype, name=name)


def read(series):
    """The column as the path reads it: a string column as the object column of its texts."""
    if isinstance(series.dtype, pd.StringDtype):
        return series.astype(object).where(series.notna(), np.nan)
    return series


def is_numeric(series):
    return isinstance(series.dtype, np.dtype) and series.dtype in (np.dtype("int64"), np.dtype("float64"))


def plain(value):
    """A value as the path reports it: NumPy's scalars as Python's own."""
    return value.item() if isinstance(value, np.generic) else value


def is_missing(value):
    return value is None or value is pd.NA or value is pd.NaT or (isinstance(value, float) and math.isnan(value))


def equal_rows(series, value):
    """The rows whose value equals `value` by the runtime's equality (a text never equals a number, a list
    never a single value); missing values equal nothing."""
    if is_missing(value):
        return np.zeros(len(series), dtype=bool)
    return np.array([not is_missing(v) and bool(plain(v) == value) for v in series], dtype=bool)


def range_rows(series, lo, hi):
    """The rows from `lo` to `hi`, both included, compared as pandas compares a numeric column."""
    return ((series >= lo) & (series <= hi)).to_numpy(dtype=bool)
