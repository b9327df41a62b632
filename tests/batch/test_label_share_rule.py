"""The batch label-share rule: learning from category counts and payload checks (also against the pandas
reference); its serialised form is in the table of rule kinds in test_feature_rule.py."""

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.util.constants import ColumnType
from orvik_dralk_utils.drift.batch.util.constraint_utils import get_constraint_id

from .rule_checks import KEYS, category_column, check, payload_columns, same_as_reference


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
        "values, expected",
        [
            ([3, 4, 3], [False, True, False]),
            ([3.0, 4.0, np.nan], [True, False, True]),
            (["3", "a", None], [False, False, True]),
            ([True, False, True], [True, True, True]),
        ],
        ids=["integers", "reals with a missing value", "texts with a missing value", "truth values"],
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


@pytest.mark.parametrize("column", list(payload_columns(1, 0)))
def test_label_share_agrees_with_pandas(payload, column):
    result = pd.DataFrame({"ls": False}, index=payload.index[5:].append(pd.Index([1, 2])))
    for keys in (KEYS, ["0", "1", "39"], []):
        same_as_reference(label_share(keys, column), payload, result)
