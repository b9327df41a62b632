"""The batch rules at the native boundary: a payload or result table that holds a rule's column name
twice raises a clear error before any row is marked, instead of reading one copy as the column."""
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule

DOCUMENTS = {
    "value_band": (ValueBandRule, ["x"], {"ranges": {"0": 10, "10": 10, "20": 10}}),
    "label_share": (LabelShareRule, ["x"], {"frequency_distribution": {"a": 5, "b": 5}}),
    "grouped_band": (
        GroupedBandRule,
        ["s", "x"],
        {"source_column": "s", "target_column": "x", "ranges": {"a": [{"min": 0, "max": 10, "count": 5}]}},
    ),
}


def restored(kind):
    cls, columns, content = DOCUMENTS[kind]
    rule = cls()
    rule.from_json({"name": kind, "id": f"{kind}-id", "kind": "single_column", "columns": columns, "content": content})
    return rule


def payload_with(name, first, second):
    payload = pd.DataFrame({"s": ["a"] * len(first), "x": first})
    return pd.concat([payload, pd.DataFrame({name: second})], axis=1)


@pytest.mark.parametrize(
    "kind, name",
    [
        pytest.param(kind, name, id=f"{kind.replace('_', ' ')} with {name} twice")
        for kind, (_, names, _) in DOCUMENTS.items()
        for name in names
    ],
)
def test_a_payload_holding_a_rule_column_twice_is_refused(kind, name):
    rule = restored(kind)
    first = [5, 500, 15] if name == "x" else ["a", "a", "a"]
    second = [500, 5, 500] if name == "x" else ["b", "b", "b"]
    payload = payload_with(name, first, second)
    result = pd.DataFrame({rule.id: False}, index=payload.index)
    with pytest.raises(ValueError, match=f"^The payload has 2 columns named '{name}'; a rule reads exactly one column per name\\.$"):
        rule._check_violations(payload, result)
    assert result[rule.id].tolist() == [False] * 3


@pytest.mark.parametrize("kind", ["value_band", "grouped_band"])
def test_a_result_table_holding_the_rule_id_twice_is_refused(kind):
    rule = restored(kind)
    payload = pd.DataFrame({"s": ["a"], "x": [500]})
    result = pd.concat([pd.DataFrame({rule.id: [False]}), pd.DataFrame({rule.id: [False]})], axis=1)
    with pytest.raises(ValueError, match="^The result table has 2 columns named"):
        rule._check_violations(payload, result)


@pytest.mark.parametrize("kind", list(DOCUMENTS))
def test_plain_payloads_are_still_checked(kind):
    rule = restored(kind)
    payload = pd.DataFrame({"s": ["a", "a", "b"], "x": [5, 500, 5]})
    result = pd.DataFrame({rule.id: False}, index=payload.index)
    rule._check_violations(payload, result)
    expected = {"value_band": [False, True, False], "label_share": [True, True, True], "grouped_band": [False, True, False]}
    assert result[rule.id].tolist() == expected[kind]
