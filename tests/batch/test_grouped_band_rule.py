"""The batch grouped-band rule: learning from bucketed frames on local Spark, payload checks (also against
the pandas reference), serialised form."""
import gc
import weakref

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.util.constants import ColumnType
from orvik_dralk_utils.drift.batch.util.constraint_utils import get_constraint_id

from .rule_checks import (
    KEYS,
    NUMERIC,
    bucket_frame,
    category_column,
    check,
    narrow_reals,
    numeric_column,
    payload_columns,
    same_as_reference,
)


LOW, HIGH = [{"min": 0, "max": 10, "count": 5}], [{"min": 40, "max": 60, "count": 5}]


def grouped_band(ranges, rule_id="gb"):
    rule = GroupedBandRule()
    rule.source_column, rule.target_column = "s", "t"
    rule.columns, rule.id, rule.constraint_learned = ["s", "t"], rule_id, True
    rule.content.update({"source_column": "s", "target_column": "t", "ranges": ranges})
    return rule


def test_missing_column_names_read_back_as_none():
    back = GroupedBandRule()
    back.from_json({"id": "g", "kind": "two_column", "columns": ["s", "t"], "content": {"target_column": "t"}})
    # The rule writes back the column it read in the place of the name its content lacks.
    assert back.source_column is None and back.to_json()["columns"] == ["s", "t"]


def grouped_rows():
    return (
        [("a", 1.0)] * 5 + [("a", 2.0)] * 5 + [("a", 5.0)] * 3 + [("a", 6.0)] * 2
        + [("b", 0.0)] * 4 + [("b", 3.0)] * 10 + [("b", None)] * 3 + [("c", 3.0)] * 2
    )


class TestGroupedBandLearning:
    def learn(self, spark, rows, source, target):
        rule = GroupedBandRule()
        rule.learn_constraints(source_column=source, target_column=target,
                               training_data=bucket_frame(spark, rows, source=True), total_rows=None)
        return rule

    def test_rare_categories_only(self, spark):
        source = category_column("s", {"a": 19, "b": 10})
        source.count = 1000  # both below 2 % of the source's rows
        rule = self.learn(spark, [("a", 1.0)], source, numeric_column("t", [0.0, 1.0, 2.0]))
        assert rule.constraint_learned is False
        assert rule.content == {"source_column": "s", "target_column": "t"} and rule.columns == ["s", "t"]
        assert rule.id == get_constraint_id(constraint_name=rule.name, columns=["s", "t"])

    def test_true_tail_buckets_and_invalid_indexes_are_left_out(self, spark):
        # buckets 0..5; 0 and 5 are the tails, 6 is the index of invalid values
        target = numeric_column("t", [0, 1, 2, 3, 4, 5, 6], is_integer=True, tails=True)
        source = category_column("s", {"a": 15, "b": 17, "c": 2})
        rule = self.learn(spark, grouped_rows(), source, target)
        assert rule.constraint_learned is True
        assert rule.content == {
            "source_column": "s",
            "target_column": "t",
            "ranges": {"a": [{"min": 1, "max": 3, "count": 10}], "b": [{"min": 3, "max": 4, "count": 10}],
                       "c": [{"min": 3, "max": 4, "count": 2}]},
        }

    def test_without_rows_in_the_tail_buckets_nothing_else_is_dropped(self, spark):
        target = numeric_column("t", [0.0, 1.0, 2.0, 3.0, 4.0, 5.0], tails=True)
        rows = [("a", 1.0)] * 5 + [("a", 3.0)] * 5
        rule = self.learn(spark, rows, category_column("s", {"a": 10}), target)
        assert rule.content["ranges"] == {"a": [{"min": 1.0, "max": 2.0, "count": 5}, {"min": 3.0, "max": 4.0, "count": 5}]}

    def test_share_threshold_and_merging(self, spark):
        # c holds exactly 2 % of 100 rows; a's buckets 0 and 2 lie 1.0 apart, more than 0.1 x their extent
        target = numeric_column("t", np.array([0.0, 1.0, 2.0, 3.0]))
        rows = [("a", 0.0)] * 48 + [("a", 2.0)] * 2 + [("b", 1.0)] * 48 + [("c", 1.0)] * 2
        rule = self.learn(spark, rows, category_column("s", {"a": 50, "b": 48, "c": 2}), target)
        assert list(rule.content["ranges"]) == ["a", "b", "c"]
        assert rule.content["ranges"]["a"] == [{"min": 0.0, "max": 1.0, "count": 48}, {"min": 2.0, "max": 3.0, "count": 2}]

    def test_no_counted_row_gives_a_learnt_rule_without_bands(self, spark):
        rows = [("a", None)] * 3
        rule = self.learn(spark, rows, category_column("s", {"a": 3}), numeric_column("t", [0.0, 1.0, 2.0]))
        assert rule.constraint_learned is True and rule.content["ranges"] == {}
        payload = pd.DataFrame({"s": ["a"], "t": [50.0]})
        assert check(rule, payload) == [False]

    def test_numeric_categories_keep_their_text(self, spark):
        df = spark.createDataFrame([(1, 0.0)] * 4 + [(2, 1.0)] * 4, "s long, t_buckets double")
        source = DataColumn("s", ColumnType.NUMERIC_DISCRETE)
        source.compute_stats(df, 8, 10)
        rule = GroupedBandRule()
        rule.learn_constraints(source, numeric_column("t", [0.0, 1.0, 2.0]), df, None)
        assert list(rule.content["ranges"]) == ["1", "2"]


class TestGroupedBandCheck:
    def test_marks_stored_categories_outside_their_bands(self):
        rule = grouped_band({"a": [{"min": 0, "max": 10, "count": 5}, {"min": 20, "max": 30, "count": 5}],
                             "1": [{"min": 100, "max": 110, "count": 5}]})
        payload = pd.DataFrame({"s": ["a", "a", "a", "b", "1", 1, 1.0, "a"],
                                "t": [5, 15, 30.1, 50, 50, 105, 50, np.nan]})
        assert check(rule, payload) == [False, True, False, False, True, False, True, True]

    @pytest.mark.parametrize(
        "source, ranges, target, expected",
        [
            pytest.param([31.0, 31.0, 32.0], {"31": LOW}, [5, 50, 50], [False, True, False], id="real-cells-int-key"),
            pytest.param([31, 31, 32], {"31.0": LOW}, [5, 50, 50], [False, True, False], id="int-cells-real-key"),
            pytest.param(
                pd.array([31, 31, None], dtype="Int64"), {"31.0": LOW}, [5, 50, 50], [False, True, False],
                id="nullable-int-cells",
            ),
            pytest.param(
                pd.Series(["31", "31.0", "31"], dtype=object), {"31": LOW}, [5, 50, 50], [False, False, True],
                id="text-cells-compare-as-texts",
            ),
            pytest.param([True, True, False], {"1": LOW, "True": HIGH}, [5, 50, 5], [True, False, False],
                         id="bool-cells-are-no-numbers"),
            pytest.param(pd.arrays.BooleanArray(np.array([True, True, False]), np.array([False, False, False])),
                         {"1": LOW, "True": HIGH}, [5, 50, 5], [True, False, False],
                         id="nullable-bool-cells-are-no-numbers"),
            pytest.param(pd.arrays.IntegerArray(np.array([31, 31]), np.array([False, True])), {"31": LOW},
                         [50, 50], [True, False], id="nullable-masked-source-is-of-no-category"),
            pytest.param(
                pd.Series(["31", "31.0", 31], dtype=object), {"31": LOW, "31.0": HIGH}, [5, 50, 5],
                [False, False, True], id="keys-of-one-number-each-check-the-cell",
            ),
            pytest.param([31.0, 32.0], {"31": LOW, "31.0": HIGH, "32": LOW}, [5, 50], [True, True],
                         id="keys-of-one-number-real-cells"),
            # a missing source cell, last, is of no category, whatever its text
            pytest.param(pd.array(["a", "a", None], dtype="string"), {"a": LOW, "<NA>": LOW}, [5, 5, 50],
                         [False, False, False], id="string-na-last-is-of-no-category"),
            pytest.param(pd.Categorical(["a", "a", None]), {"a": LOW, "nan": LOW}, [5, 5, 50], [False, False, False],
                         id="category-missing-last-is-of-no-category"),
            # pandas' own operations (no column of texts to code)
            pytest.param(pd.arrays.SparseArray(["a", np.nan], dtype=object), {"a": LOW, "nan": LOW}, [50, 50],
                         [True, False], id="sparse-missing-cell-is-of-no-category"),
        ],
    )
    def test_number_cells_meet_keys_of_equal_numbers(self, source, ranges, target, expected):
        payload = pd.DataFrame({"s": source, "t": np.array(target, dtype=float)})
        rule = grouped_band(ranges)
        assert check(rule, payload) == expected
        same_as_reference(rule, payload, pd.DataFrame({"gb": False}, index=payload.index))

    def test_ranges_changed_between_checks_give_new_bands(self):
        rule = grouped_band({"a": [{"min": 0, "max": 10, "count": 5}]})
        payload = pd.DataFrame({"s": ["a", "a", "b", "b"], "t": [5.0, 25.0, 5.0, 25.0]})
        assert check(rule, payload) == [False, True, False, False]
        rule.content["ranges"]["a"][0]["max"] = 30  # a bound changed in place
        assert check(rule, payload) == [False, False, False, False]
        rule.content["ranges"]["a"].append({"min": 40, "max": 50, "count": 5})
        rule.content["ranges"]["b"] = [{"min": 20, "max": 30, "count": 5}]  # a category added
        assert check(rule, payload) == [False, False, True, False]
        for payload_rows in (payload, pd.DataFrame({"s": ["b", "a"], "t": [45.0, 45.0]})):
            same_as_reference(rule, payload_rows, pd.DataFrame({"gb": False}, index=payload_rows.index))

    def test_empty_band_list_marks_the_whole_category(self):
        rule = grouped_band({"a": [], "b": [{"min": 0, "max": 1, "count": 1}]})
        payload = pd.DataFrame({"s": ["a", "a", "b"], "t": [0.5, np.nan, 0.5]})
        assert check(rule, payload) == [True, True, False]
        # the target is not needed when no category has a band
        assert check(grouped_band({"a": []}), pd.DataFrame({"s": ["a", "b"]})) == [True, False]

    def test_marks_already_set_stay(self):
        rule = grouped_band({"a": [{"min": 0, "max": 1, "count": 1}]})
        assert check(rule, pd.DataFrame({"s": ["a", "b"], "t": [0.5, 9.0]}), initial=True) == [True, True]

    def test_without_bands_nothing_is_read(self):
        result = pd.DataFrame(index=[0])
        grouped_band({})._check_violations(pd.DataFrame(), result)
        assert result.empty and list(result) == []

    @pytest.mark.parametrize(
        "payload, result_columns",
        [(pd.DataFrame({"t": [1.0]}), ["gb"]), (pd.DataFrame({"s": ["a"]}), ["gb"]),
         (pd.DataFrame({"s": ["a"], "t": [1.0]}), [])],
        ids=["no source column", "no target column", "no result column"],
    )
    def test_missing_columns_are_key_errors(self, payload, result_columns):
        result = pd.DataFrame({c: [False] for c in result_columns}, index=payload.index)
        with pytest.raises(KeyError):
            grouped_band({"a": [{"min": 0, "max": 1, "count": 1}]})._check_violations(payload, result)
        assert list(result) == result_columns

    @pytest.mark.parametrize(
        "target, held",
        [
            (pd.Series(["low", "high"], dtype=object), "str values such as 'low' (dtype object)"),
            (pd.Series(["low", "high"], dtype="string"), "str values such as 'low' (dtype string)"),
            (pd.Series(["low", "high"], dtype="category"), "str values such as 'low' (dtype category)"),
        ],
        ids=["texts", "pandas strings", "text categories"],
    )
    def test_a_target_of_no_numbers_is_named(self, target, held):
        payload = pd.DataFrame({"s": ["a", "b"], "t": target})
        result = pd.DataFrame({"gb": False}, index=payload.index)
        with pytest.raises(TypeError) as err:
            grouped_band({"a": LOW})._check_violations(payload, result)
        message = str(err.value)
        assert message.startswith(
            "Target column 't' of the grouped band rule (source column 's') must hold numbers, but the payload's "
            "column holds "
        )
        assert held in message and "pandas.to_numeric" in message
        assert result["gb"].tolist() == [False, False]


class CountingBound:
    """A stored span bound that counts how often it is read as a number: the limits are made from it."""

    reads = 0

    def __init__(self, value):
        self.value = value

    def __float__(self):
        CountingBound.reads += 1
        return float(self.value)


def test_group_limits_are_kept_with_the_rule_and_go_with_it():
    low = CountingBound(0)
    rule = grouped_band({"a": [{"min": low, "max": CountingBound(10), "count": 5}]})
    payload = pd.DataFrame({"s": ["a", "a", "b"], "t": [5.0, 25.0, 25.0]})
    assert check(rule, payload) == [False, True, False]
    made = CountingBound.reads
    assert made > 0
    # a check of the same rule again is served from the limits it made
    assert check(rule, payload) == [False, True, False] and CountingBound.reads == made
    # a dropped rule keeps nothing of its contents alive
    watched = weakref.ref(low)
    del low, rule
    gc.collect()
    assert watched() is None


@pytest.mark.parametrize("source", list(payload_columns(1, 0)))
def test_grouped_band_agrees_with_pandas(payload, source):
    rng = np.random.default_rng(3)
    for target in NUMERIC:
        bands = lambda: [{"min": float(rng.integers(-5, 20)), "max": float(rng.integers(20, 45)), "count": 1}
                         for _ in range(rng.integers(0, 3))]
        # KEYS holds keys of one number ("3" and "3.0"), which every source checks row by row key by key.
        for keys in (KEYS, [k for k in KEYS if k not in ("3.0", "20.0")]):
            rule = grouped_band({k: bands() for k in keys})
            rule.columns = [source, target]
            result = pd.DataFrame({"gb": rng.random(len(payload)) < 0.2}, index=payload.index)
            same_as_reference(rule, payload, result)


I64 = np.iinfo(np.int64)


@pytest.mark.parametrize(
    "source, keys",
    [
        # Keys a few apart, with values on both sides of them and at the ends of the type.
        (np.array([I64.min, -3, -2, 0, 4, 5, 6, I64.max] * 4, dtype=np.int64), ["-2", "0", "5"]),
        # Keys at both ends of the type, and keys too far apart for a direct table.
        (np.array([I64.min, -1, 0, 1, I64.max] * 4, dtype=np.int64), [str(I64.min), "0", str(I64.max)]),
        (np.array([0, 1, 10**6, 10**6 + 1, -(10**12)] * 4, dtype=np.int64), ["0", str(10**6), str(-(10**12))]),
        (np.array([0, 2**63, 2**64 - 1, 7] * 4, dtype=np.uint64), ["0", str(2**63), str(2**64 - 1)]),
        # Many distinct text objects, more than a column usually holds.
        (pd.Series([f"v{i % 3000}" for i in range(9000)], dtype=object), [f"v{i}" for i in range(0, 3000, 7)]),
    ],
    ids=["int64 keys a few apart", "int64 keys at the ends of the type", "int64 keys far apart",
         "uint64 keys beyond int64", "many distinct texts"],
)
def test_category_lookup_at_the_edges_agrees_with_pandas(source, keys):
    rng = np.random.default_rng(5)
    payload = pd.DataFrame({"s": source, "t": rng.normal(10, 5, len(source))})
    rule = grouped_band({k: [{"min": 5.0, "max": 15.0, "count": 1}] for k in keys})
    result = pd.DataFrame({"gb": False}, index=payload.index)
    same_as_reference(rule, payload, result)


@pytest.mark.parametrize("dtype", ["float32", "float16"])
@pytest.mark.parametrize("shared", [False, True], ids=["distinct keys", "keys of one number"])
def test_narrow_real_sources_group_rows_by_their_texts_and_numbers(dtype, shared):
    payload, keys = narrow_reals(dtype)
    payload = payload.rename(columns={"c": "s"})
    if shared:
        # "0.1" is a single's and a half's text; its double's text and "0.10" name the same cell or none
        keys = keys[:40] + ["0.1", "0.10000000149011612", "0.0999755859375", "-0.0", "0.0", "0"]
    # each key its own band, so that a row grouped under another key is marked otherwise
    ranges = {k: [{"min": -60 + (i * 7) % 100, "max": -40 + (i * 7) % 100, "count": 5}] for i, k in enumerate(keys)}
    same_as_reference(grouped_band(ranges), payload, pd.DataFrame({"gb": False}, index=payload.index))
