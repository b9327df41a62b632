"""Column statistics of the batch model: category counts and numeric statistics on local Spark, bucket
splits, the column object, and shipping columns to Spark executors."""
import json
import logging
import pickle
import re

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.util.constants import ColumnType

LOGGER = "orvik_dralk_utils.drift.batch.constraints.column"
TYPE_ERROR = re.escape("Argument '{}' has incorrect type (expected {}, got {})").replace(r"\{\}", "{}")


def summary(minimum, maximum, bins, bin_width=1.0, lower=None, upper=None, q1=None, q3=None, count=100.0):
    """A summary series with the rows a column reads; tail statistics under the 1 % labels."""
    q1 = minimum + (maximum - minimum) / 4 if q1 is None else q1
    q3 = minimum + 3 * (maximum - minimum) / 4 if q3 is None else q3
    return pd.Series(
        {
            "count": count, "mean": (minimum + maximum) / 2, "stddev": 1.5, "min": minimum, "25%": q1,
            "50%": (q1 + q3) / 2, "75%": q3, "max": maximum, "1%": minimum if lower is None else lower,
            "99%": maximum if upper is None else upper, "bin_width": bin_width, "bins": bins,
        },
        dtype=float,
    )


def continuous(s, is_integer=False, name="x"):
    col = DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)
    col.summary = s
    col.is_integer = is_integer
    return col


class TestConstruction:
    def test_defaults_in_order(self):
        col = DataColumn("age", ColumnType.NUMERIC_DISCRETE)
        assert list(vars(col).items()) == [
            ("name", "age"), ("dtype", ColumnType.NUMERIC_DISCRETE), ("sparse", False), ("skip_learning", False),
            ("summary", None), ("splits", []), ("is_integer", False), ("count", 0), ("approx_count_distinct", 0),
            ("is_tails_discarded", False), ("tail_thresholds", None), ("skip_learning_reason", None),
        ]
        assert col.splits is not DataColumn("b", None).splits
        with pytest.raises(AttributeError):
            col.value_counts

    @pytest.mark.parametrize(
        "name, got", [(None, "NoneType"), (b"age", "bytes"), (1, "int")], ids=["none", "bytes", "number"]
    )
    def test_name_must_be_text(self, name, got):
        with pytest.raises(TypeError, match=TYPE_ERROR.format("name", "str", got)):
            DataColumn(name, ColumnType.CATEGORICAL)

    @pytest.mark.parametrize(
        "args, message",
        [
            ((10.0, 5), TYPE_ERROR.format("total_rows", "int", "float")),
            ((True, 5), TYPE_ERROR.format("total_rows", "int", "bool")),
            ((10, None), TYPE_ERROR.format("max_bins_for_range_constraint", "int", "NoneType")),
            ((10, 5, "0.01"), r"^Argument 'tail_discard_threshold' has incorrect type \(expected a real number, got str "
                              r"'0\.01'\): pass the number itself, 0\.01, not its text$"),
        ],
        ids=["real row count", "truth value as row count", "no bin limit", "text threshold"],
    )
    def test_compute_stats_argument_checks(self, spark, args, message):
        col = DataColumn("x", ColumnType.CATEGORICAL)
        with pytest.raises(TypeError, match=message):
            col.compute_stats(spark.createDataFrame([("a",)], "x string"), *args)
        assert col.count == 0

    @pytest.mark.parametrize("frame", [None, pd.DataFrame({"x": ["a"]})], ids=["None", "a pandas frame"])
    def test_compute_stats_takes_only_a_spark_frame(self, frame):
        col = DataColumn("x", ColumnType.CATEGORICAL)
        with pytest.raises(TypeError, match=r"^Argument 'training_data' takes a Spark DataFrame, not "):
            col.compute_stats(frame, 42, 10)
        assert col.count == 0

    @pytest.mark.parametrize("frame", ["spark", None, pd.DataFrame({"x": ["a"]})],
                             ids=["a Spark frame", "None", "a pandas frame"])
    def test_skipped_column_only_counts_rows(self, spark, frame):
        """A column passed over never reads its frame, so none is asked of it."""
        col = DataColumn("x", ColumnType.CATEGORICAL)
        col.skip_learning = True
        frame = spark.createDataFrame([("a",)], "x string") if isinstance(frame, str) else frame
        assert col.compute_stats(frame, 42, 10) is None  # nothing is queried
        assert col.count == 42 and not hasattr(col, "value_counts")


class TestCategoryCounts:
    def test_counts_sorted_without_missing(self, spark):
        df = spark.createDataFrame([("b",), ("a",), ("b",), (None,)], "c string")
        col = DataColumn("c", ColumnType.CATEGORICAL)
        col.compute_stats(df, 4, 100)
        vc = col.value_counts
        assert vc.to_dict() == {"a": 1, "b": 2} and list(vc.index) == ["a", "b"]
        assert vc.name == "frequency" and vc.index.name == "c"
        assert col.count == 3 and type(col.count) is int

    def test_all_missing(self, spark):
        df = spark.createDataFrame([(None,), (None,)], "c string")
        col = DataColumn("c", ColumnType.CATEGORICAL)
        col.compute_stats(df, 2, 100)
        assert col.value_counts.empty and col.count == 0

    def test_discrete_column_with_a_dotted_name(self, spark):
        df = spark.createDataFrame([(3,), (1,), (3,), (None,), (2,)], "`n.v` long")
        col = DataColumn("n.v", ColumnType.NUMERIC_DISCRETE)
        col.compute_stats(df, 5, 100, 0.01)
        assert col.value_counts.to_dict() == {1: 1, 2: 1, 3: 2} and col.count == 4

    @pytest.mark.parametrize(
        "spark_type, is_integer",
        [("int", True), ("bigint", True), ("double", False)],
        ids=["int is whole", "bigint is whole", "double is real"],
    )
    def test_continuous_type_from_schema(self, spark, spark_type, is_integer):
        df = spark.createDataFrame([(1,), (2,)], "v int").selectExpr(f"cast(v as {spark_type}) as v")
        col = continuous(summary(0.0, 10.0, 5, bin_width=2.2))
        col.name = "v"
        col.compute_stats(df, 2, 100)
        assert col.is_integer is is_integer
        assert list(col.splits) == ([0, 3, 6, 9, 12] if is_integer else [0, 2.5, 5, 7.5, 10])

    def test_missing_continuous_column_is_a_key_error(self, spark):
        df = spark.createDataFrame([(1.0,)], "v double")
        with pytest.raises(KeyError):
            continuous(summary(0.0, 1.0, 3)).compute_stats(df, 1, 100)


class TestNumericStats:
    def test_real_splits(self):
        col = continuous(summary(0.0, 10.0, 5))
        col.set_numeric_stats(100, 0.01)
        assert isinstance(col.splits, np.ndarray) and col.splits.tolist() == [0, 2.5, 5, 7.5, 10]
        assert col.bin_width == 2.5 and col.is_tails_discarded is False and col.skip_learning is False
        assert col.count == 100 and col.percentiles == [2.5, 5.0, 7.5]
        assert col.tail_thresholds == {"1%": 0.0, "99%": 10.0}

    def test_integer_splits(self):
        col = continuous(summary(0.0, 10.0, 5, bin_width=2.2), is_integer=True)
        col.set_numeric_stats(100, 0.01)
        assert col.splits.dtype.kind == "i" and col.splits.tolist() == [0, 3, 6, 9, 12]
        assert col.bin_width == 3 and isinstance(col.bin_width, np.integer)

    def test_bins_equal_to_the_limit_keep_the_full_range(self):
        col = continuous(summary(0.0, 10.0, 5, lower=1.0, upper=9.0))
        col.set_numeric_stats(5, 0.01)
        assert col.is_tails_discarded is False and col.splits.tolist()[0] == 0

    def test_tails_discarded(self, caplog):
        col = continuous(summary(0.0, 100.0, 150, bin_width=20.0, lower=1.0, upper=99.0))
        with caplog.at_level(logging.INFO, logger=LOGGER):
            col.set_numeric_stats(5, 0.01)
        assert col.is_tails_discarded is True and col.splits == [0, 1, 25.5, 50, 74.5, 99, 100]
        assert [r.getMessage() for r in caplog.records] == [
            "For column x: bins = 150, min = 0.0, max = 100.0",
            "Discarding tails for column x since 150 bins > 5 limit",
            "For column x: bins = 5, min = 1.0, max = 99.0",
        ]
        assert all(r.name == LOGGER and r.levelno == logging.INFO for r in caplog.records)

    def test_lower_tail_equal_to_minimum_is_not_repeated(self):
        col = continuous(summary(0.0, 100.0, 150, bin_width=20.0, lower=0.0, upper=99.0))
        col.set_numeric_stats(5, 0.01)
        assert col.splits == [0.0, 24.75, 49.5, 74.25, 99.0, 100.0]

    def test_integer_splits_with_tails_stay_increasing(self):
        # Steps of 3 from the lower tail 2 reach 32 before the upper tail 30; the true maximum is 31.
        col = continuous(summary(0.0, 31.0, 150, bin_width=3.0, lower=2.0, upper=30.0), is_integer=True)
        col.set_numeric_stats(10, 0.01)
        assert col.is_tails_discarded is True
        assert col.splits == [0.0, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 31.0]
        assert all(a < b for a, b in zip(col.splits, col.splits[1:]))

    def test_too_many_bins_even_after_discarding(self, caplog):
        col = continuous(summary(0.0, 100.0, 200, bin_width=0.5, lower=20.0, upper=80.0))
        with caplog.at_level(logging.INFO, logger=LOGGER):
            col.set_numeric_stats(100, 0.01)
        reason = (
            "Total bins[120] are more than the specified limit[100] even after discarding off tails. "
            "Please consider changing the tail_discard_threshold parameter."
        )
        assert col.skip_learning is True and col.skip_learning_reason == reason
        assert col.splits == [] and not hasattr(col, "bin_width") and col.is_tails_discarded is False
        assert [r.getMessage() for r in caplog.records][-2:] == [reason, "Not able to reduce bins for column x. Skipped learning."]

    def test_sparse(self, caplog):
        col = continuous(summary(0.0, 10.0, 5, q1=4.0, q3=4.0))
        with caplog.at_level(logging.INFO, logger=LOGGER):
            col.set_numeric_stats(100, 0.01)
        assert col.sparse is True and col.skip_learning is True
        assert col.skip_learning_reason == "Sparse data. 25th and 75th percentiles are same."
        assert col.splits == [] and not hasattr(col, "bin_width") and col.percentiles[0] == 4.0
        assert [r.getMessage() for r in caplog.records] == ["x is sparse. Skipping learning.", col.skip_learning_reason]
        assert list(col.to_json()) == ["name", "dtype", "count", "approx_count_distinct", "sparse", "skip_learning",
                                       "skip_learning_reason"]

    def test_already_skipped_column_keeps_its_reason(self):
        col = continuous(summary(0.0, 10.0, 5))
        col.skip_learning, col.skip_learning_reason = True, "too many categories"
        col.set_numeric_stats(100, 0.01)
        assert col.splits == [] and col.skip_learning_reason == "too many categories" and col.min == 0.0

    @pytest.mark.parametrize(
        "bins, is_integer, bin_width",
        [(1, False, 1.0), (2, False, 1.0), (3, True, 20.0)],
        ids=["bin count of one", "bin count of two", "whole-number step wider than the range"],
    )
    def test_too_few_bins_give_no_splits_and_no_nan(self, bins, is_integer, bin_width):
        col = continuous(summary(0.0, 10.0, bins, bin_width=bin_width), is_integer=is_integer)
        col.set_numeric_stats(100, 0.01)
        assert col.skip_learning is True and col.splits == [] and not hasattr(col, "bin_width")
        assert col.skip_learning_reason.startswith("Too few bins[")
        json.dumps(col.to_json(), allow_nan=False)

    def test_huge_bin_counts(self):
        col = continuous(summary(0.0, 1e30, 1e30, bin_width=1e-5, lower=1.0, upper=1e29))
        col.set_numeric_stats(100, 0.01)
        assert col.skip_learning is True and col.skip_learning_reason.startswith("Total bins[") and col.splits == []

    @pytest.mark.parametrize(
        "s, error",
        [(None, TypeError), (summary(0.0, 1.0, 3).drop("bins"), KeyError), (summary(0.0, 1.0, float("nan")), ValueError)],
        ids=["no summary", "no bin count", "NaN bin count"],
    )
    def test_bad_summaries(self, s, error):
        with pytest.raises(error):
            continuous(s).set_numeric_stats(100, 0.01)


class TestColumnObject:
    def learnt(self):
        col = continuous(summary(0.0, 10.0, 5))
        col.set_numeric_stats(100, 0.01)
        col.approx_count_distinct = np.int64(7)
        return col

    def test_learnt_continuous_column(self):
        col = self.learnt()
        obj = col.to_json()
        assert list(obj) == ["name", "dtype", "count", "approx_count_distinct", "sparse", "skip_learning", "min", "max",
                             "mean", "std", "percentiles", "bin_width", "is_tails_discarded", "tail_thresholds"]
        assert obj["dtype"] == ColumnType.NUMERIC_CONTINUOUS.value and obj["approx_count_distinct"] == 7
        for key in ("count", "approx_count_distinct", "min", "max", "mean", "std", "bin_width"):
            assert type(obj[key]) in (int, float), key
        assert all(type(p) is float for p in obj["percentiles"])
        assert obj["tail_thresholds"] is col.tail_thresholds and type(obj["tail_thresholds"]["1%"]) is np.float64

    def test_categorical_column_writes_common_keys(self):
        col = DataColumn("c", ColumnType.CATEGORICAL)
        col.count, col.skip_learning_reason = 5, "too many"
        assert col.to_json() == {"name": "c", "dtype": "categorical", "count": 5, "approx_count_distinct": 0,
                                 "sparse": False, "skip_learning": False, "skip_learning_reason": "too many"}

    def test_read_back_continuous(self):
        obj = json.loads(json.dumps(self.learnt().to_json()))
        back = DataColumn(obj["name"], ColumnType(obj["dtype"]))
        back.from_json(obj)
        assert back.dtype is ColumnType.NUMERIC_CONTINUOUS
        assert (back.count, back.min, back.max, back.bin_width, back.percentiles) == (100, 0.0, 10.0, 2.5, [2.5, 5.0, 7.5])
        assert back.tail_thresholds == {"1%": 0.0, "99%": 10.0} and back.is_tails_discarded is False
        assert back.approx_count_distinct == obj["approx_count_distinct"] and back.splits == [] and back.summary is None
        assert back.count_actual is None and back.to_json() == obj

    def test_read_back_partial_objects(self):
        col = DataColumn("d", ColumnType.NUMERIC_DISCRETE)
        col.from_json({"count": 3, "sparse": False, "skip_learning": False, "count_actual": 9})
        assert (col.min, col.max, col.mean, col.std, col.percentiles, col.count_actual) == (None,) * 5 + (9,)
        assert not hasattr(col, "bin_width") and col.is_tails_discarded is False and col.tail_thresholds is None
        cat = DataColumn("c", ColumnType.CATEGORICAL)
        cat.from_json({})
        assert not hasattr(cat, "min") and cat.count is None


def test_columns_pickle_and_reach_spark_executors(spark):
    col = DataColumn("c", ColumnType.CATEGORICAL)
    col.compute_stats(spark.createDataFrame([("a",), ("b",), ("a",)], "c string"), 3, 10)
    num = continuous(summary(0.0, 10.0, 5))
    num.set_numeric_stats(100, 0.01)
    back = pickle.loads(pickle.dumps(num))
    assert type(back) is DataColumn and list(vars(back)) == list(vars(num))
    assert back.splits.tolist() == num.splits.tolist() and back.summary.equals(num.summary)
    shipped = spark.sparkContext.parallelize(range(4), 2).map(lambda i: (col.name, num.name, len(col.value_counts)))
    assert set(shipped.collect()) == {("c", "x", 2)}
