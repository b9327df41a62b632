"""Shared helpers of the batch rule tests: statistics columns, bucketed Spark frames, a one-rule check
and payload columns of every kind the native checks take apart (integers, reals, texts, mixed objects,
missing values, pandas' own types), compared with the pandas reference."""
import numpy as np
import pandas as pd

from bench.reference import batch_rules as reference
from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.util.constants import ColumnType


def numeric_column(name, splits, is_integer=False, tails=False):
    col = DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)
    col.splits, col.is_integer, col.is_tails_discarded = splits, is_integer, tails
    return col


def category_column(name, counts):
    col = DataColumn(name, ColumnType.CATEGORICAL)
    col.value_counts = pd.Series(counts, name="frequency", dtype="int64")
    col.count = int(col.value_counts.sum())
    return col


def check(rule, payload, initial=False):
    result = pd.DataFrame({rule.id: initial}, index=payload.index)
    rule._check_violations(payload, result)
    return result[rule.id].tolist()


def bucket_frame(spark, rows, source=False):
    if source:
        return spark.createDataFrame(rows, "s string, t_buckets double")
    return spark.createDataFrame(rows, "x_buckets double")


def payload_columns(n, seed):
    rng = np.random.default_rng(seed)
    missing = rng.random(n) < 0.1
    ints = rng.integers(-3, 40, n)
    return {
        "int64": ints,
        "int8": ints.astype("int8"),
        "uint16": np.abs(ints).astype("uint16"),
        "float64": np.where(missing, np.nan, np.round(rng.normal(18, 12, n), 1)),
        "float32": rng.normal(18, 12, n).astype("float32"),
        "float16": rng.normal(18, 12, n).astype("float16"),
        "bool": rng.random(n) < 0.5,
        "text": pd.Series(rng.choice(["a", "b", "3", "ü", "日本", None], n), dtype=object),
        "mixed": pd.Series([[1, 3.0, "a", None, np.nan, True, "3", 20][i] for i in rng.integers(0, 8, n)], dtype=object),
        "numbers": pd.Series([[1, 2.5, None, np.nan, True, 30, 10**20][i] for i in rng.integers(0, 6, n)], dtype=object),
        "Int64": pd.Series(ints, dtype="Int64").where(~missing),
        # masked slots keep values that keys name: a masked cell must match none of them
        "UInt8": pd.Series(pd.arrays.IntegerArray(np.abs(ints).astype("uint8"), missing)),
        "boolean": pd.Series(pd.arrays.BooleanArray(rng.random(n) < 0.5, missing)),
        # a NaN the mask leaves (as 0 / 0 gives) is a value of its own, whose text is "nan"
        "Float64": pd.Series(pd.arrays.FloatingArray(np.where(rng.random(n) < 0.05, np.nan, ints / 2), missing)),
        "Float32": pd.Series(pd.arrays.FloatingArray(rng.normal(18, 12, n).astype("float32"), missing)),
        "category": pd.Series(rng.choice(["a", "b", "x"], n)).astype("category"),
        "dates": pd.Series(pd.to_datetime(rng.integers(0, 3, n), unit="D")),
    }


KEYS = ["a", "b", "3", "3.0", "1", "20", "20.0", "True", "nan", "None", "-1", "ü", "日本", "1970-01-02", "2.5"]
NUMERIC = ["int64", "int8", "uint16", "float64", "float32", "float16", "bool", "numbers", "Int64"]


def narrow_reals(dtype, rows=400, seed=3):
    """Reals of a NumPy type with the texts of some of them as keys: its own text (NumPy's shortest), the
    text of its double and of neighbouring values, with zeros of both signs, infinities, NaN and values
    past the type's range among them."""
    rng = np.random.default_rng(seed)
    special = [0.1, 1 / 3, -0.0, 0.0, np.inf, -np.inf, np.nan, 1e-4, 1e-7, 6e-8, 65504.0, 65520.0, 16777217.0, 1e39]
    with np.errstate(over="ignore"):
        values = np.concatenate([special, rng.normal(0, 50, rows), np.round(rng.normal(0, 50, rows), 1)]).astype(dtype)
    keys = set()
    for v in values[::7].tolist() + special:
        with np.errstate(over="ignore"):
            cell = np.array([v]).astype(dtype)[0]
            keys |= {str(cell), repr(float(cell)), str(np.float64(v)), str(np.nextafter(cell, np.inf, dtype=dtype))}
    return pd.DataFrame({"c": values, "t": rng.uniform(-60, 60, len(values))}), sorted(keys)


def same_as_reference(rule, payload, result):
    ours, theirs = result.copy(), result.copy()
    rule._check_violations(payload, ours)
    reference.check(rule, payload, theirs)
    pd.testing.assert_frame_equal(ours, theirs)
