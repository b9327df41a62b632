"""The three batch rules: learning from bucketed frames on local Spark, payload checks, serialised form.

The native checks are also compared with the plain pandas checks in bench/batch_rules_reference.py over
payload columns of every kind the checks take apart (integers, reals, texts, mixed objects, missing
values, pandas' own types).
"""
import importlib.util
import json
import pathlib

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from orvik_dralk_utils.drift.batch.util.constants import ColumnType, ConstraintKind, ConstraintName
from orvik_dralk_utils.drift.batch.util.constraint_utils import get_constraint_id

_spec = importlib.util.spec_from_file_location(
    "batch_rules_reference", pathlib.Path(__file__).resolve().parents[1] / "bench" / "batch_rules_reference.py"
)
reference = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(reference)


def numeric_column(name, splits, is_integer=False, tails=False):
    col = DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)
    col.splits, col.is_integer, col.is_tails_discarded = splits, is_integer, tails
    return col


def category_column(name, counts):
    col = DataColumn(name, ColumnType.CATEGORICAL)
    col.value_counts = pd.Series(counts, name="frequency", dtype="int64")
    col.count = int(col.value_counts.sum())
    return col


def value_band(ranges, column="x", rule_id="vb"):
    rule = ValueBandRule()
    rule.columns, rule.id, rule.constraint_learned = [column], rule_id, True
    rule.content["ranges"] = ranges
    return rule


def label_share(keys, column="c", rule_id="ls"):
    rule = LabelShareRule()
    rule.columns, rule.id, rule.constraint_learned = [column], rule_id, True
    rule.content["frequency_distribution"] = {k: 1 for k in keys}
    return rule


def grouped_band(ranges, rule_id="gb"):
    rule = GroupedBandRule()
    rule.source_column, rule.target_column = "s", "t"
    rule.columns, rule.id, rule.constraint_learned = ["s", "t"], rule_id, True
    rule.content.update({"source_column": "s", "target_column": "t", "ranges": ranges})
    return rule


def check(rule, payload, initial=False):
    result = pd.DataFrame({rule.id: initial}, index=payload.index)
    rule._check_violations(payload, result)
    return result[rule.id].tolist()


class TestConstruction:
    @pytest.mark.parametrize(
        "cls, name, kind",
        [
            (ValueBandRule, ConstraintName.VALUE_BAND_RULE, ConstraintKind.SINGLE_COLUMN),
            (LabelShareRule, ConstraintName.LABEL_SHARE_RULE, ConstraintKind.SINGLE_COLUMN),
            (GroupedBandRule, ConstraintName.GROUPED_BAND_RULE, ConstraintKind.TWO_COLUMN),
        ],
    )
    def test_new_rules(self, cls, name, kind):
        a, b = cls(), cls()
        assert a.name is name and a.kind is kind and a.content == {} and a.constraint_learned is False
        a.content["ranges"] = {}
        assert b.content == {} and a.id != b.id

    def test_grouped_rule_has_no_columns_yet(self):
        rule = GroupedBandRule()
        assert rule.source_column is None and rule.target_column is None

    @pytest.mark.parametrize("rule", [value_band({"0": 1, "5": 2}), label_share(["a"]), grouped_band({"a": []})])
    def test_serialised_form_round_trip(self, rule):
        doc = rule.to_json()
        assert list(doc) == ["name", "id", "kind", "columns", "content"] and doc["content"] is rule.content
        back = type(rule)()
        back.from_json(json.loads(json.dumps(doc)))
        assert back.to_json() == doc and back.constraint_learned is True and back.kind is rule.kind

    def test_grouped_rule_reads_missing_column_names_as_none(self):
        back = GroupedBandRule()
        back.from_json({"id": "g", "kind": "two_column", "columns": ["s", "t"], "content": {"target_column": "t"}})
        assert back.source_column is None and back.to_json()["columns"] == [None, "t"]


def bucket_frame(spark, rows, source=False):
    if source:
        return spark.createDataFrame(rows, "s string, t_buckets double")
    return spark.createDataFrame(rows, "x_buckets double")


class TestValueBandLearning:
    def test_counts_per_bucket(self, spark):
        # indexes 4.0 (invalid values) and null have no bucket and are left out
        rows = [(0.0,)] * 3 + [(2.0,)] + [(1.0,)] * 2 + [(None,)] + [(4.0,)] * 2
        rule = ValueBandRule()
        rule.learn_constraints(numeric_column("x", np.array([0.0, 10.0, 20.0, 30.0, 40.0])), bucket_frame(spark, rows))
        assert rule.columns == ["x"] and rule.id == get_constraint_id(constraint_name=rule.name, columns=["x"])
        assert rule.content == {"ranges": {0.0: 3, 10.0: 2, 20.0: 1}} and rule.constraint_learned is True
        assert [type(k) for k in rule.content["ranges"]] == [float] * 3

    def test_integer_edges_give_integer_keys(self, spark):
        rule = ValueBandRule()
        rule.learn_constraints(numeric_column("x", np.array([0, 3, 6])), bucket_frame(spark, [(1.0,), (0.0,)]))
        assert rule.content["ranges"] == {0: 1, 3: 1} and [type(k) for k in rule.content["ranges"]] == [int, int]

    @pytest.mark.parametrize("rows", [[], [(None,)], [(2.0,), (None,)]])
    def test_no_bucketed_row_leaves_the_rule_unlearnt(self, spark, rows):
        rule = ValueBandRule()
        rule.learn_constraints(numeric_column("x", np.array([0.0, 1.0, 2.0])), bucket_frame(spark, rows))
        assert rule.constraint_learned is False and "ranges" not in rule.content and rule.columns == ["x"]

    def test_real_edges_check_the_same_before_and_after_a_document(self, spark):
        rows = [(0.0,)] * 50 + [(1.0,)] * 40 + [(2.0,)] * 10
        rule = ValueBandRule()
        rule.learn_constraints(numeric_column("x", np.linspace(0.0, 1.5, 4)), bucket_frame(spark, rows))
        assert rule.content["ranges"] == {0.0: 50, 0.5: 40, 1.0: 10}
        back = ValueBandRule()
        back.from_json(json.loads(json.dumps(rule.to_json())))
        assert list(back.content["ranges"]) == ["0.0", "0.5", "1.0"]
        payload = pd.DataFrame({"x": [0.7, 1.2, 1.515, 1.52, -0.1, np.nan]})
        assert check(rule, payload) == check(back, payload) == [False, False, False, True, True, True]


class TestValueBandCheck:
    def test_bands_from_the_smallest_key_gap(self):
        # keys 0, 10, 30 give (0, 10), (10, 20) and (30, 40); the first two merge
        payload = pd.DataFrame({"x": [0, 5, 20, 25, 35, 45, 40.1, -0.2, -0.21]})
        expected = [False, False, False, True, False, True, False, False, True]
        assert check(value_band({"0": 10, "10": 20, "30": 30}), payload) == expected
        # keys met out of order give the same bands
        assert check(value_band({"30": 30, "0": 10, "10": 20}), payload) == expected
        assert check(value_band({30: 30, 0: 10, 10: 20}), payload) == expected

    def test_real_text_keys_and_fractional_number_keys(self):
        payload = pd.DataFrame({"x": [0.4, 0.9, 1.9, 3.03, 3.04]})
        assert check(value_band({"0": 5, "1.0": 5, "2": 5}), payload) == [False, False, False, False, True]
        # numbers keep their fraction: bands (0.5, 1.0) and (1.0, 1.5), not (0, 1) and (1, 2)
        assert check(value_band({0.5: 5, 1.0: 5}), pd.DataFrame({"x": [0.2, 0.75, 1.4, 1.9]})) == [True, False, False, True]

    def test_limits_missing_values_and_small_bands(self):
        # the bands (0, 20) with 995 rows and (1000, 1010) with 5 of 1000 rows, which is dropped
        rule = value_band({"0": 600, "10": 395, "1000": 5})
        payload = pd.DataFrame({"x": [20.2, 20.21, -0.2, np.nan, 1005.0]})
        assert check(rule, payload) == [False, True, False, True, True]

    @pytest.mark.parametrize("dtype", ["int64", "float64", "object"])
    def test_large_integers_compare_as_pandas_compares_them(self, dtype):
        # Near 2^53 neighbouring integers share a double; pandas compares integer columns as doubles.
        base = 2**53
        rule = value_band({base: 5, base + 4: 5})
        values = [base + d for d in (-3, -2, -1, 0, 1, 7, 8, 9, 10, 11)] + [2**62, -(2**62)]
        payload = pd.DataFrame({"x": pd.Series(values, dtype=dtype)})
        same_as_reference(rule, payload, pd.DataFrame({"vb": False}, index=payload.index))
        assert check(rule, payload)[3] is False and check(rule, payload)[-1] is True

    def test_a_row_marked_before_the_check_ends_unmarked(self):
        assert check(value_band({"0": 1, "10": 1}), pd.DataFrame({"x": [5, 50]}), initial=True) == [False, False]

    def test_single_key_raises(self):
        with pytest.raises(ValueError, match="zero-size array"):
            check(value_band({"0": 10}), pd.DataFrame({"x": [1.0]}))

    def test_errors_leave_the_result_alone(self):
        payload = pd.DataFrame({"x": [1.0]})
        result = pd.DataFrame(index=payload.index)
        with pytest.raises(KeyError):
            value_band({"0": 1, "10": 1})._check_violations(payload, result)
        assert "vb" not in result
        with pytest.raises(KeyError):
            value_band({"0": 1, "10": 1}, column="y")._check_violations(payload, pd.DataFrame({"vb": [False]}))
        with pytest.raises(KeyError):
            check(ValueBandRule(), payload)
        with pytest.raises(ValueError):
            check(value_band({"0": 1, "ten": 1}), payload)
        with pytest.raises(TypeError, match="not supported between"):
            check(value_band({"0": 1, "10": 1}), pd.DataFrame({"x": [1.0, "high"]}, dtype=object))


class TestLabelShare:
    def test_learns_processed_keys_in_value_count_order(self):
        rule = LabelShareRule()
        rule.learn_constraints(category_column("n", {3: 4, 1: 2}), None)
        assert rule.content == {"frequency_distribution": {"3": 4, "1": 2}} and rule.constraint_learned is True
        assert rule.columns == ["n"] and rule.id == get_constraint_id(constraint_name=rule.name, columns=["n"])

    def test_flag_only_after_the_content(self):
        rule = LabelShareRule()
        with pytest.raises(AttributeError):
            rule.learn_constraints(DataColumn("n", ColumnType.CATEGORICAL), None)
        assert rule.constraint_learned is False and rule.content == {}

    @pytest.mark.parametrize(
        "values, expected",
        [
            ([3, 4, 3], [False, True, False]),
            ([3.0, 4.0, np.nan], [True, False, True]),
            (["3", "a", None], [False, False, True]),
            ([True, False, True], [True, True, True]),
        ],
    )
    def test_matches_by_text(self, values, expected):
        assert check(label_share(["3", "a", "4.0"]), pd.DataFrame({"c": values})) == expected

    def test_missing_value_texts_can_be_keys(self):
        payload = pd.DataFrame({"c": pd.Series(["a", None, np.nan], dtype=object)})
        assert check(label_share(["None", "nan"]), payload) == [True, False, False]

    def test_writes_the_whole_column(self):
        payload = pd.DataFrame({"c": ["a", "b"]}, index=[10, 11])
        result = pd.DataFrame({"ls": ["junk"] * 3}, index=[10, 11, 12])
        label_share(["a"])._check_violations(payload, result)
        assert result["ls"].tolist() == [False, True, True] and result["ls"].dtype == bool
        fresh = pd.DataFrame(index=payload.index)
        label_share([])._check_violations(payload, fresh)
        assert fresh["ls"].tolist() == [True, True]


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
        assert check(rule, payload) == [False, True, False, False, True, False, False, True]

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
    )
    def test_missing_columns_are_key_errors(self, payload, result_columns):
        result = pd.DataFrame({c: [False] for c in result_columns}, index=payload.index)
        with pytest.raises(KeyError):
            grouped_band({"a": [{"min": 0, "max": 1, "count": 1}]})._check_violations(payload, result)
        assert list(result) == result_columns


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
        "category": pd.Series(rng.choice(["a", "b", "x"], n)).astype("category"),
        "dates": pd.Series(pd.to_datetime(rng.integers(0, 3, n), unit="D")),
    }


KEYS = ["a", "b", "3", "3.0", "1", "20", "20.0", "True", "nan", "None", "-1", "ü", "日本", "1970-01-02", "2.5"]
NUMERIC = ["int64", "int8", "uint16", "float64", "float32", "float16", "bool", "numbers", "Int64"]


@pytest.fixture(scope="module")
def payload():
    frame = pd.DataFrame(payload_columns(1500, 7))
    frame.index = np.random.default_rng(1).permutation(len(frame)) + 500
    return frame


def same_as_reference(rule, payload, result):
    ours, theirs = result.copy(), result.copy()
    rule._check_violations(payload, ours)
    reference.check(rule, payload, theirs)
    pd.testing.assert_frame_equal(ours, theirs)


@pytest.mark.parametrize("column", list(payload_columns(1, 0)))
def test_label_share_agrees_with_pandas(payload, column):
    result = pd.DataFrame({"ls": False}, index=payload.index[5:].append(pd.Index([1, 2])))
    for keys in (KEYS, ["0", "1", "39"], []):
        same_as_reference(label_share(keys, column), payload, result)


@pytest.mark.parametrize("source", list(payload_columns(1, 0)))
def test_grouped_band_agrees_with_pandas(payload, source):
    rng = np.random.default_rng(3)
    for target in NUMERIC:
        bands = lambda: [{"min": float(rng.integers(-5, 20)), "max": float(rng.integers(20, 45)), "count": 1}
                         for _ in range(rng.integers(0, 3))]
        rule = grouped_band({k: bands() for k in KEYS})
        rule.columns = [source, target]
        result = pd.DataFrame({"gb": rng.random(len(payload)) < 0.2}, index=payload.index)
        same_as_reference(rule, payload, result)


@pytest.mark.parametrize("column", NUMERIC)
def test_value_band_agrees_with_pandas(payload, column):
    rng = np.random.default_rng(5)
    for _ in range(4):
        keys = sorted(set(rng.integers(-5, 45, 8).tolist()))
        rule = value_band({str(k): int(rng.integers(1, 60)) for k in keys}, column)
        same_as_reference(rule, payload, pd.DataFrame({"vb": False}, index=payload.index))
