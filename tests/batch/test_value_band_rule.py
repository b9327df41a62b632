"""The batch value-band rule: learning from bucketed frames on local Spark, payload checks (also against
the pandas reference), serialised form."""
import gc
from decimal import Decimal
import json
import weakref

import numpy as np
import pandas as pd
import pytest

from bench.reference import batch_rules as reference
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from orvik_dralk_utils.drift.batch.util.constraint_utils import get_constraint_id, get_limits_with_buffer

from .rule_checks import NUMERIC, bucket_frame, check, numeric_column, same_as_reference


def value_band(ranges, column="x", rule_id="vb"):
    rule = ValueBandRule()
    rule.columns, rule.id, rule.constraint_learned = [column], rule_id, True
    rule.content["ranges"] = ranges
    return rule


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

    @pytest.mark.parametrize(
        "rows", [[], [(None,)], [(2.0,), (None,)]], ids=["no rows", "a missing value", "no bucket and a missing value"]
    )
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


class FailingRepr:
    def __repr__(self):
        return str(1 / 0)


class SurrogateRepr:
    def __repr__(self):
        return "bad \ud800 text"


class TestValueBandCheck:
    def test_bands_from_the_smallest_key_gap(self):
        # keys 0, 10, 30 give (0, 10), (10, 20) and (30, 40); the first two merge
        payload = pd.DataFrame({"x": [0, 5, 20, 25, 35, 45, 40.1, -0.2, -0.21]})
        expected = [False, False, False, True, False, True, False, False, True]
        assert check(value_band({"0": 10, "10": 20, "30": 30}), payload) == expected
        # keys met out of order give the same bands
        assert check(value_band({"30": 30, "0": 10, "10": 20}), payload) == expected
        assert check(value_band({30: 30, 0: 10, 10: 20}), payload) == expected

    def test_ranges_changed_between_checks_give_new_bands(self):
        rule = value_band({"0": 10, "10": 20, "30": 30})
        payload = pd.DataFrame({"x": [5.0, 25.0, 35.0, 45.0, 55.0]})
        assert check(rule, payload) == [False, True, False, True, True]
        rule.content["ranges"]["50"] = 10  # a key added in place
        assert check(rule, payload) == [False, True, False, True, False]
        rule.content["ranges"]["30"] = 0  # a count changed in place: that band is dropped
        assert check(rule, payload) == [False, True, True, True, False]
        rule.content["ranges"] = {"0": 10, "10": 20}  # a new dict
        assert check(rule, payload) == [False, True, True, True, True]
        same_as_reference(rule, payload, pd.DataFrame({"vb": False}, index=payload.index))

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
        with pytest.raises(ValueError, match=r"holds 1 bucket edge under content key \"ranges\"; its check needs at "
                                             r"least two"):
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
        with pytest.raises(TypeError, match="Column 'x' of the value band rule must hold numbers"):
            check(value_band({"0": 1, "10": 1}), pd.DataFrame({"x": [1.0, "high"]}, dtype=object))

    @pytest.mark.parametrize(
        "values, held",
        [
            (pd.Series(["low", "high"], dtype=object), "str values such as 'low' (dtype object)"),
            (pd.Series([1.5, None, "high"], dtype=object), "str values such as 'high' (dtype object)"),
            (pd.Series(["low", None], dtype="string"), "str values such as 'low' (dtype string)"),
            (pd.Series(["low", "high"], dtype="category"), "str values such as 'low' (dtype category)"),
            (pd.Series(pd.to_datetime(["2020-01-02"])), "Timestamp values such as Timestamp('2020-01-02"),
            # the quoted value is cut to 37 characters, which falls inside the UTF-8 bytes of an "é"
            (pd.Series(["a" + "é" * 50], dtype=object), "str values such as 'a" + "é" * 35 + "... (dtype object)"),
            (pd.Series([Decimal("1.5"), "high"], dtype=object), "str values such as 'high' (dtype object)"),
            # a repr of 40 characters is shown whole, one of 41 is cut
            (pd.Series(["y" * 38], dtype=object), "str values such as '" + "y" * 38 + "' (dtype object)"),
            (pd.Series(["y" * 39], dtype=object), "str values such as '" + "y" * 36 + "... (dtype object)"),
            # a cell's own repr never replaces the error: one that fails, or that UTF-8 cannot carry
            (pd.Series([FailingRepr()], dtype=object), "FailingRepr values such as <FailingRepr object> (dtype object)"),
            (pd.Series([SurrogateRepr()], dtype=object),
             "SurrogateRepr values such as <SurrogateRepr object> (dtype object)"),
        ],
        ids=["texts", "numbers then a text", "pandas strings", "text categories", "dates", "a long non-ASCII text",
             "a Decimal then a text", "a repr of 40 characters", "a repr of 41 characters", "a failing repr",
             "a repr with a lone surrogate"],
    )
    def test_a_column_of_no_numbers_is_named(self, values, held):
        payload = pd.DataFrame({"x": values})
        result = pd.DataFrame({"vb": False}, index=payload.index)
        with pytest.raises(TypeError) as err:
            value_band({"0": 1, "10": 1})._check_violations(payload, result)
        message = str(err.value)
        assert message.startswith("Column 'x' of the value band rule must hold numbers, but the payload's column holds ")
        assert held in message and "pandas.to_numeric" in message
        assert isinstance(err.value.__context__, TypeError)  # pandas' own refusal
        assert result["vb"].tolist() == [False] * len(payload)


def spaced_bands(spans, step=1.0):
    """`spans` groups of 3 buckets, 5 buckets apart: wider gaps than the merge joins, so one band per
    group. Returns the rule and each band's buffered limits."""
    keys = [step * (8 * g + b) for g in range(spans) for b in range(3)]
    limits = [get_limits_with_buffer(step * 8 * g, step * (8 * g + 3)) for g in range(spans)]
    return value_band({str(k): 10 for k in keys}), limits


def values_at_the_limits(limits, dtype):
    """Each band's limits and the values just past them, the gaps between bands, and the extremes."""
    if np.dtype(dtype).kind == "f":
        kind = np.dtype(dtype).type
        edges = []
        for lo, hi in limits:
            lo, hi = kind(lo), kind(hi)
            edges += [lo, hi, np.nextafter(lo, kind(-np.inf)), np.nextafter(hi, kind(np.inf)), (lo + hi) / 2]
        edges += [(limits[0][1] + limits[-1][0]) / 2, np.nan, np.inf, -np.inf, 0.0]
    else:
        info = np.iinfo(dtype)
        edges = [v for lo, hi in limits for v in (np.floor(lo), np.ceil(lo), np.floor(hi), np.ceil(hi))]
        edges = [v for v in edges if info.min <= v <= info.max] + [info.min, info.max]
    return np.array(edges, dtype=dtype)


@pytest.mark.parametrize("spans", [1, 2, 3, 4, 5], ids=lambda s: f"{s} bands")
@pytest.mark.parametrize("dtype", ["float64", "int64", "float32", "int16", "uint64"])
def test_values_at_the_limits_in_long_columns_agree_with_pandas(dtype, spans):
    # Long columns go through the wide scans, whose blocks of values and earlier marks must line up row
    # by row, the last rows included; a few bands are tested all at once, more by a search.
    rule, limits = spaced_bands(spans)
    edges = values_at_the_limits(limits, dtype)
    rng = np.random.default_rng(11)
    for n in (16, 17, 1000 + 13):
        values = edges[rng.integers(0, len(edges), n)]
        payload = pd.DataFrame({"x": values})
        same_as_reference(rule, payload, pd.DataFrame({"vb": rng.random(n) < 0.3}, index=payload.index))


@pytest.mark.parametrize("spans", [2, 4, 5], ids=lambda s: f"{s} bands")
@pytest.mark.parametrize("dtype", ["float64", "int64"])
def test_result_rows_in_another_order_are_joined_by_label(dtype, spans):
    rule, limits = spaced_bands(spans)
    edges = values_at_the_limits(limits, dtype)
    rng = np.random.default_rng(12)
    payload = pd.DataFrame({"x": edges[rng.integers(0, len(edges), 1000 + 13)]})
    result = pd.DataFrame({"vb": rng.random(len(payload)) < 0.3}, index=payload.index[::-1])
    ours, theirs = result.copy(), result.copy()
    rule._check_violations(payload, ours)
    reference.value_band_check_between(rule, payload, theirs)
    pd.testing.assert_frame_equal(ours, theirs)


@pytest.mark.parametrize(
    "keys, payload",
    [
        (["0.1", "0.2", "2.0", "2.1", "4.0", "4.1"], [0, 1, 2, 3, 4, 5]),
        (["0.1", "0.2", "2.0", "2.1"], [0, 1, 2, 3]),
        (["0.1", "0.2", "1.1", "1.2"], [0, 1, 2]),
        (["2.0", "2.1"], [1, 2, 3]),
    ],
    ids=["a band without integers among three", "one band holds integers", "no band holds integers",
         "the only band holds one whole number"],
)
def test_integer_columns_and_bands_narrower_than_one(keys, payload):
    rule = value_band({k: 10 for k in keys})
    payload = pd.DataFrame({"x": np.array(payload * 10, dtype="int64")})
    same_as_reference(rule, payload, pd.DataFrame({"vb": False}, index=payload.index))


@pytest.mark.parametrize(
    "ranges, passed, flagged",
    [
        # whole-number buckets of width 3 from the minimum 0 to the maximum 10: the last ends at 12
        ({"0": 5, "3": 5, "6": 5, "9": 5}, [-0.12, 10, 12, 12.12], [-0.13, 12.13]),
        # a lower tail bucket 0.01 wide below five buckets of width 1 and the upper tail bucket at 15: every
        # span is 0.01 wide and too far from the next to join
        ({"9.99": 30, "10": 100, "11": 100, "12": 100, "13": 100, "14": 100, "15": 30},
         [9.99, 10.01, 11.005, 15.01], [10.02, 10.5, 12.5, 14.5, 15.02]),
    ],
    ids=["whole-number buckets past the maximum", "narrow lower tail, few buckets"],
)
def test_bands_of_learnt_bucket_layouts(ranges, passed, flagged):
    payload = pd.DataFrame({"x": passed + flagged})
    assert check(value_band(ranges), payload) == [False] * len(passed) + [True] * len(flagged)


class CountingKey(float):
    """A stored band key that counts the sums taken with it: the bands are made from key + step."""

    sums = 0

    def __add__(self, other):
        CountingKey.sums += 1
        return float(self) + other


def test_band_limits_are_kept_with_the_rule_and_go_with_it():
    keys = [CountingKey(0), CountingKey(10), CountingKey(30)]
    rule = value_band(dict(zip(keys, [10, 20, 30])))
    payload = pd.DataFrame({"x": [5.0, 25.0, 35.0]})
    assert check(rule, payload) == [False, True, False]
    made = CountingKey.sums
    assert made > 0
    # a check of the same rule again is served from the limits it made
    assert check(rule, payload) == [False, True, False] and CountingKey.sums == made
    # another rule with equal ranges makes its own
    assert check(value_band(dict(rule.content["ranges"])), payload) == [False, True, False]
    assert CountingKey.sums > made
    # a dropped rule keeps nothing of its contents alive
    watched = weakref.ref(keys[0])
    del keys, rule
    gc.collect()
    assert watched() is None


@pytest.mark.parametrize("column", NUMERIC)
def test_value_band_agrees_with_pandas(payload, column):
    rng = np.random.default_rng(5)
    for _ in range(4):
        keys = sorted(set(rng.integers(-5, 45, 8).tolist()))
        rule = value_band({str(k): int(rng.integers(1, 60)) for k in keys}, column)
        same_as_reference(rule, payload, pd.DataFrame({"vb": False}, index=payload.index))
