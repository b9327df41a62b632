"""Helpers shared by the batch rules and the learners."""
import decimal
import json

import numpy as np
import pytest

from orvik_dralk_utils.drift.batch.util import constraint_utils as cu
from orvik_dralk_utils.drift.batch.util.constants import ConstraintKind, ConstraintName

SINGLE = ConstraintKind.SINGLE_COLUMN.value
TWO = ConstraintKind.TWO_COLUMN.value


@pytest.mark.parametrize(
    "columns, kind, overrides, expected",
    [
        (["a"], SINGLE, [], (True, True)),
        (["a"], SINGLE, None, (True, True)),
        (["a"], SINGLE, [{"columns": ["a"], "learn_range_constraint": False}], (True, False)),
        (["a"], SINGLE, [{"columns": ["b"], "learn_range_constraint": False}], (True, True)),
        (["a", "b"], TWO, [{"columns": ["a", "b"], "learn_distribution_constraint": False}], (False, True)),
        # the source/target order matters
        (["b", "a"], TWO, [{"columns": ["a", "b"], "learn_distribution_constraint": False}], (True, True)),
        (["a"], SINGLE, [{"columns": ["a"], "constraint_kind": TWO, "learn_range_constraint": False}], (True, True)),
        # the last matching override wins
        (
            ["a"],
            SINGLE,
            [{"columns": ["a"], "learn_range_constraint": False}, {"columns": ["a"], "learn_range_constraint": True}],
            (True, True),
        ),
        # a switch is read by its truth: None and 0 are false, NumPy's truth values count
        (["a"], SINGLE, [{"columns": ["a"], "learn_range_constraint": None, "learn_distribution_constraint": 0}],
         (False, False)),
        (["a"], SINGLE, [{"columns": ["a"], "learn_range_constraint": np.False_}], (True, False)),
    ],
    ids=["no overrides", "overrides None", "range off for the column", "override of another column",
         "distribution off for the pair", "pair in the other order", "override of the other kind", "last override wins",
         "switches of None and 0", "a NumPy switch"],
)
def test_check_user_override(columns, kind, overrides, expected):
    learn_distribution, learn_range = cu.check_user_override(
        column_names=columns, constraint_kind=kind, user_overrides=overrides
    )
    assert (learn_distribution, learn_range) == expected


SWITCH_AS_TEXT = ("Argument 'user_overrides[{}][\"{}\"]' has incorrect type (expected a truth value, got str "
                  "'{}'): pass True or False")


@pytest.mark.parametrize("overrides, text", [
    ("a", "user_overrides must be a list of mappings, got str"),
    ([1], "every user override must be a mapping, got int"),
    ([["a"]], "every user override must be a mapping, got list"),
    # a text switch reads as true whatever it says: refused, also in an override of other columns
    ([{"columns": ["a"], "learn_range_constraint": "false"}], SWITCH_AS_TEXT.format(0, "learn_range_constraint", "false")),
    ([{"columns": ["a"]}, {"columns": ["b"], "learn_distribution_constraint": "no"}],
     SWITCH_AS_TEXT.format(1, "learn_distribution_constraint", "no")),
], ids=["text", "list of a number", "list of a list", "a switch as text", "a switch as text for other columns"])
def test_check_user_override_rejects_malformed_overrides(overrides, text):
    with pytest.raises(TypeError) as raised:
        cu.check_user_override(column_names=["a"], constraint_kind=SINGLE, user_overrides=overrides)
    assert str(raised.value) == text


@pytest.mark.parametrize(
    "modifier, distinct, expected",
    [
        (1.0, {"c": 10_000}, 100),
        (2.5, {"c": 10_000}, 250),
        # bucket counts come from the range and bucket width, not the distinct count: no cap there
        (1.0, {"c": 12}, 100),
        (1.0, {}, 100),
        (0.0, {"c": 10}, 1),
        ({"c": 0.5}, {"c": 10_000}, 50),
        ({"default": 3}, {"c": 10_000}, 300),
        ({"other": 3}, {"c": 10_000}, 100),
        # 100 x modifier is rounded as round() does, not cut: 1.5, 55.50000000000001 and 256.7, and 2.5
        # (exactly a half) to the even 2
        (0.015, {}, 2),
        (0.025, {}, 2),
        (0.555, {}, 56),
        ({"c": 2.567}, {}, 257),
        # past 2**63 the limit stays the whole number Python's int() gives
        (1e17, {}, 10**19),
        ({"c": 1e300}, {}, int(1e302)),
    ],
    ids=["plain modifier", "larger modifier", "fewer distinct values than the limit", "no distinct count", "zero modifier",
         "modifier of the column", "default modifier", "modifier of another column", "a half rounded up to even",
         "a half rounded down to even", "just above a half", "above a half, modifier of the column", "past 2**63",
         "modifier of the column past any float bin count"],
)
def test_get_max_bins_for_column_is_a_plain_int(modifier, distinct, expected):
    bins = cu.get_max_bins_for_column("c", distinct, modifier)
    assert type(bins) is int and bins == expected


@pytest.mark.parametrize(
    "modifier",
    [float("inf"), float("-inf"), float("nan"), {"c": float("inf")}, {"default": float("nan")}],
    ids=["inf", "-inf", "nan", "inf for the column", "nan by default"],
)
def test_get_max_bins_for_column_refuses_a_modifier_that_is_no_finite_number(modifier):
    with pytest.raises(ValueError, match="max_ranges_modifier must be a finite number"):
        cu.get_max_bins_for_column("c", {"c": 10}, modifier)


@pytest.mark.parametrize(
    "threshold, labels",
    [(0.01, ["1%", "99%"]), (0.05, ["5%", "95%"]), (0, ["0%", "100%"]), (0.001, ["0.1%", "99.9%"])],
    ids=["1 per cent", "5 per cent", "none", "a tenth of a per cent"],
)
def test_get_tail_thresholds(threshold, labels):
    assert cu.get_tail_thresholds(threshold) == labels


def test_get_tail_thresholds_rejects_crossed_tails():
    with pytest.raises(ValueError):
        cu.get_tail_thresholds(0.7)


def test_constraint_ids_differ_by_name_or_columns_and_are_stable():
    ids = {
        cu.get_constraint_id(constraint_name=name, columns=cols)
        for name in (ConstraintName.VALUE_BAND_RULE, ConstraintName.LABEL_SHARE_RULE)
        for cols in (["a"], ["b"], ["a", "b"], ["b", "a"])
    }
    assert len(ids) == 8
    first = cu.get_constraint_id(constraint_name=ConstraintName.GROUPED_BAND_RULE, columns=["a", "b"])
    assert first == cu.get_constraint_id(constraint_name=ConstraintName.GROUPED_BAND_RULE, columns=["a", "b"])
    assert len(first) == 36 and first.count("-") == 4


@pytest.mark.parametrize(
    "value, key",
    [(1, "1"), (1.0, "1.0"), (True, "True"), ("x", "x"), (np.int64(3), "3"), (np.float64(2.5), "2.5")],
    ids=["int", "float", "bool", "str", "numpy int64", "numpy float64"],
)
def test_get_processed_key_is_the_text_form(value, key):
    assert cu.get_processed_key(value) == key


@pytest.mark.parametrize(
    "value, plain",
    [
        (np.int64(3), 3),
        (np.float32(0.5), 0.5),
        (np.bool_(True), True),
        (decimal.Decimal("2"), 2),
        (decimal.Decimal("2.5"), 2.5),
        (7, 7),
        (1.25, 1.25),
    ],
    ids=["numpy int64", "numpy float32", "numpy bool", "whole decimal", "decimal fraction", "int", "float"],
)
def test_get_primitive_value(value, plain):
    out = cu.get_primitive_value(value)
    assert out == plain and type(out) is type(plain)
    json.dumps({out: out})


def test_get_limits_with_buffer_widens_both_sides():
    lo, hi = cu.get_limits_with_buffer(10, 20)
    assert lo < 10 and hi > 20 and (10 - lo) == pytest.approx(20 * 0 + 0.1) and (hi - 20) == pytest.approx(0.1)
    assert cu.get_limits_with_buffer(5, 5) == (5.0, 5.0)
