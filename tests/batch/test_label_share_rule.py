"""The batch label-share rule: learning from category counts and payload checks (also against the pandas
reference); its serialised form is in the table of rule kinds in test_feature_rule.py."""

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.util.constants import ColumnType
from orvik_dralk_utils.drift.batch.util.constraint_utils import get_constraint_id

from .rule_checks import KEYS, category_column, check, narrow_reals, payload_columns, same_as_reference


def label_share(keys, column="c", rule_id="ls"):
    rule = LabelShareRule()
    rule.columns, rule.id, rule.constraint_learned = [column], rule_id, True
    rule.content["frequency_distribution"] = {k: 1 for k in keys}
    return rule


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
        "values, keys, expected",
        [
            pytest.param([20, 21, 22], ["20", "21"], [False, False, True], id="int64-cells-int-keys"),
            pytest.param([20.0, 21.0, 22.0], ["20", "21"], [False, False, True], id="float64-cells-int-keys"),
            pytest.param([18, 19, 20], ["18.0", "19.5"], [False, True, True], id="int64-cells-real-keys"),
            pytest.param([18.0, 19.5, np.nan], ["18.0", "19.5"], [False, False, True], id="float64-cells-real-keys"),
            pytest.param([20.0, np.nan], ["20", "nan"], [False, True], id="nan-cell-matches-no-key"),
            # the only missing cell last, against the text pandas gives it
            pytest.param(pd.array(["a", "a", None], dtype="string"), ["a", "<NA>"], [False, False, True],
                         id="string-na-last-matches-no-key"),
            pytest.param(pd.Categorical(["a", "a", None]), ["a", "nan"], [False, False, True],
                         id="category-missing-last-matches-no-key"),
            # categories of numbers, one of them held by no row: each row meets the keys as its number does
            pytest.param(pd.Categorical([20.0, 18.5, None, 20.0], categories=[7.0, 18.5, 20.0]),
                         ["20", "18.5", "nan", "7.0"], [False, False, True, False], id="number-category-cells"),
            pytest.param(pd.array([1.5, 1.5, None], dtype="Float32"), ["1.5", "<NA>"], [False, False, True],
                         id="nullable-real-na-last-matches-no-key"),
            # pandas' own operations (no column of texts to code): a missing cell matches no key either
            pytest.param(pd.arrays.SparseArray(["a", np.nan], dtype=object), ["a", "nan"], [False, True],
                         id="sparse-missing-cell-matches-no-key"),
            pytest.param(np.array([20, 300], dtype="uint16"), ["20.0", "300"], [False, False], id="uint16-cells"),
            pytest.param(np.array([20, 7], dtype="int8"), ["20.0"], [False, True], id="int8-cells"),
            pytest.param(np.array([20.0, 0.5], dtype="float32"), ["20", "0.5"], [False, False], id="float32-cells"),
            # a NumPy single's or half's text is NumPy's shortest for it; its double's text is its number
            pytest.param(np.array([0.1, 0.1, 1e-4, np.nan, -0.0], dtype="float32"),
                         ["0.1", "1e-04", "nan", "0.0"], [False, False, False, True, False], id="float32-texts"),
            pytest.param(np.array([0.1, 1 / 3], dtype="float32"), ["0.10000000149011612", "0.3333333"],
                         [False, True], id="float32-double-text-and-a-near-miss"),
            # an integer past the 64-bit range is the text of the double it equals
            pytest.param(np.array([2.0**64, 2.0**63, 1e300]), [str(2**64), str(2**63)], [False, False, True],
                         id="float64-cells-integer-keys-past-int64"),
            pytest.param(np.array([2.0**64, np.finfo("float32").max], dtype="float32"),
                         [str(2**64), str(int(np.finfo("float32").max))], [False, False],
                         id="float32-cells-integer-keys-past-int64"),
            pytest.param(np.array([1 / 3, np.inf, -np.inf, np.nan], dtype="float16"),
                         ["0.3333", "inf", "-inf", "nan"], [False, False, False, True], id="float16-texts"),
            pytest.param(pd.array([20, None], dtype="Int64"), ["20.0"], [False, True], id="nullable-int-cells"),
            # pandas' nullable types: a masked cell matches no key, whatever its slot holds
            pytest.param(pd.arrays.IntegerArray(np.array([20, 20], dtype="uint8"), np.array([False, True])),
                         ["20.0"], [False, True], id="nullable-masked-slot-matches-no-key"),
            pytest.param(
                pd.arrays.IntegerArray(np.array([2**64 - 1, 2**63], dtype="uint64"), np.array([False, False])),
                [str(2**64 - 1), "9.223372036854776e+18"], [False, False], id="nullable-uint64-cells",
            ),
            pytest.param(
                pd.arrays.BooleanArray(np.array([True, False, True]), np.array([False, False, True])),
                ["True", "0", "1.0"], [False, True, True], id="nullable-bool-cells-are-no-numbers",
            ),
            # a NaN the mask leaves is a value whose text is "nan"; a masked one is missing
            pytest.param(
                pd.arrays.FloatingArray(np.array([np.nan, np.nan, 1.0]), np.array([False, True, False])),
                ["nan", "1"], [False, True, False], id="nullable-real-unmasked-nan-is-its-text",
            ),
            # a single's text is the shortest that reads back as it, not its double's
            pytest.param(
                pd.arrays.FloatingArray(np.array([0.1, 16777217, 1 / 3, 0.5], dtype="float32"),
                                        np.array([False, False, False, True])),
                ["0.1", "16777216", "0.3333333432674408", "0.5"], [False, False, False, True],
                id="nullable-single-cells",
            ),
            pytest.param(
                pd.Series([20, 20.0, np.int64(18), np.float32(18.5), 2**70, None], dtype=object),
                ["20", "18.0", "18.5", str(2**70), "None"],
                [False] * 5 + [True],
                id="object-number-cells",
            ),
            pytest.param(
                pd.Series(["20", "20.0", "18", "18.0"], dtype=object), ["20", "18.0"], [False, True, True, False],
                id="text-cells-compare-as-texts",
            ),
            pytest.param([True, False], ["1", "0.0"], [True, True], id="bool-cells-are-no-numbers"),
            pytest.param(
                pd.Series([True, 1, 1.0], dtype=object), ["1"], [True, False, False], id="object-bool-cell-is-no-number"
            ),
            pytest.param(
                [20.0, 20.0, 20.0, 20.0, 20.0, 20.0],
                ["20.00", " 20", "+20", "2e1", "020", "2_0"],
                [True] * 6,
                id="keys-that-are-no-number-text",
            ),
            pytest.param([-0.0, 0.0, np.inf], ["0", "inf"], [False, False, False], id="zeros-and-infinity"),
            pytest.param(
                np.array([2**53, 2**53 + 1], dtype=np.int64), [str(float(2**53))], [False, True], id="exact-equality-only"
            ),
            # 2**63 + 1 has no double of its own: its key must not fall onto the double 2**63
            pytest.param(
                np.array([2**63, 2**63 + 1], dtype=np.uint64), [str(2**63 + 1)], [True, False],
                id="uint64-cells-integer-key-past-int64",
            ),
            pytest.param(
                pd.Series([2**63, 2**63 + 1], dtype=object), [str(2**63 + 1)], [True, False],
                id="object-cells-integer-key-past-int64",
            ),
            pytest.param(
                np.array([2**63, 2**63 + 1], dtype=np.uint64), ["9.223372036854776e+18"], [False, True],
                id="uint64-cells-real-key-past-int64",
            ),
            # more distinct texts than a byte numbers
            pytest.param(
                pd.Series([f"v{i}" for i in range(257)], dtype=object), ["v0"], [False] + [True] * 256,
                id="257-distinct-texts",
            ),
        ],
    )
    def test_matches_numbers_by_value_and_texts_by_text(self, values, keys, expected):
        payload = pd.DataFrame({"c": values})
        assert check(label_share(keys), payload) == expected
        same_as_reference(label_share(keys), payload, pd.DataFrame({"ls": False}, index=payload.index))

    def test_writes_the_whole_column(self):
        payload = pd.DataFrame({"c": ["a", "b"]}, index=[10, 11])
        result = pd.DataFrame({"ls": ["junk"] * 2}, index=[10, 11])
        label_share(["a"])._check_violations(payload, result)
        assert result["ls"].tolist() == [False, True] and result["ls"].dtype == bool
        fresh = pd.DataFrame(index=payload.index)
        label_share([])._check_violations(payload, fresh)
        assert fresh["ls"].tolist() == [True, True]


@pytest.mark.parametrize("dtype", ["float32", "float16"])
def test_narrow_reals_meet_the_keys_as_their_texts_and_numbers(dtype):
    payload, keys = narrow_reals(dtype)
    result = pd.DataFrame({"ls": False}, index=payload.index)
    same_as_reference(label_share(keys), payload, result)
    for key in keys[::5]:
        same_as_reference(label_share([key]), payload, result)


@pytest.mark.parametrize("column", list(payload_columns(1, 0)))
def test_label_share_agrees_with_pandas(payload, column):
    result = pd.DataFrame({"ls": False}, index=payload.index)
    for keys in (KEYS, ["0", "1", "39"], []):
        same_as_reference(label_share(keys, column), payload, result)
