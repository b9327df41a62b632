"""The batch rule base and what every batch rule kind shares with it: new rules, the abstract operations
and the serialised form."""
import json

import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from orvik_dralk_utils.drift.batch.util.constants import ConstraintKind, ConstraintName

TWO = {"source_column": "s", "target_column": "t"}
# Each rule kind: its class, its name and kind members, and the content of a learnt rule.
RULE_KINDS = [
    pytest.param(ValueBandRule, ConstraintName.VALUE_BAND_RULE, ConstraintKind.SINGLE_COLUMN,
                 {"ranges": {"0": 1, "5": 2}}, id="value band"),
    pytest.param(LabelShareRule, ConstraintName.LABEL_SHARE_RULE, ConstraintKind.SINGLE_COLUMN,
                 {"frequency_distribution": {"a": 1}}, id="label share"),
    pytest.param(GroupedBandRule, ConstraintName.GROUPED_BAND_RULE, ConstraintKind.TWO_COLUMN,
                 {**TWO, "ranges": {"a": []}}, id="grouped band"),
    pytest.param(PairCooccurrenceRule, ConstraintName.PAIR_COOCCURRENCE_RULE, ConstraintKind.TWO_COLUMN,
                 {**TWO, "rare_combinations": [{"source_value": "a", "target_values": ["x"]}]}, id="rare pair"),
]  # fmt: skip


@pytest.mark.parametrize("cls, name, kind, content", RULE_KINDS)
def test_new_rules_of_each_kind_have_their_own_state(cls, name, kind, content):
    a, b = cls(), cls()
    assert a.name is name and a.kind is kind
    assert a.content == {} and a.constraint_learned is False
    if kind is ConstraintKind.TWO_COLUMN:
        assert a.source_column is None and a.target_column is None
    a.content.update(content)
    assert b.content == {} and a.id != b.id


@pytest.mark.parametrize("cls, name, kind, content", RULE_KINDS)
def test_serialised_form_of_each_kind_round_trips(cls, name, kind, content):
    rule = cls()
    rule.columns = ["s", "t"] if kind is ConstraintKind.TWO_COLUMN else ["x"]
    if kind is ConstraintKind.TWO_COLUMN:
        rule.source_column, rule.target_column = "s", "t"
    rule.generate_id()
    rule.content.update(content)
    rule.constraint_learned = True
    doc = rule.to_json()
    assert list(doc) == ["name", "id", "kind", "columns", "content"] and doc["content"] is rule.content
    back = cls()
    back.from_json(json.loads(json.dumps(doc)))
    assert back.to_json() == doc and back.constraint_learned is True and back.kind is kind
    if kind is ConstraintKind.TWO_COLUMN:
        assert (back.source_column, back.target_column) == ("s", "t")


def test_new_rules_have_their_own_state():
    a, b = FeatureRule(), FeatureRule(ConstraintName.VALUE_BAND_RULE, ConstraintKind.SINGLE_COLUMN)
    assert a.name is None and a.kind is None and a.columns == [] and a.content == {}
    assert a.constraint_learned is False and a.id != b.id
    a.content["x"] = 1
    assert b.content == {}


@pytest.mark.parametrize(
    "op, args",
    [("learn_constraints", ()), ("_check_violations", (pd.DataFrame(), pd.DataFrame())), ("to_json", ())],
    ids=["learning", "checking", "writing"]
)
def test_abstract_operations_raise_not_implemented(op, args):
    # Each rule kind writes its own document; the base has no name or kind to write.
    with pytest.raises(NotImplementedError):
        getattr(FeatureRule(ConstraintName.LABEL_SHARE_RULE, ConstraintKind.SINGLE_COLUMN), op)(*args)
    assert getattr(FeatureRule, op).__isabstractmethod__ is True


def test_round_trip_rebuilds_the_kind_member():
    rule = LabelShareRule()
    rule.columns = ["c"]
    rule.generate_id()
    rule.content["frequency_distribution"] = {"a": 1}
    doc = json.loads(json.dumps(rule.to_json()))
    assert list(doc) == ["name", "id", "kind", "columns", "content"]
    back = FeatureRule(ConstraintName.LABEL_SHARE_RULE)
    back.from_json(doc)
    assert back.kind is ConstraintKind.SINGLE_COLUMN and back.id == rule.id
    assert back.columns == ["c"] and back.content == rule.content and back.constraint_learned is True


def test_from_json_with_unknown_kind_changes_nothing():
    rule = FeatureRule()
    before = dict(vars(rule))
    with pytest.raises(ValueError, match="'bogus' \\(str\\) at kind"):
        rule.from_json({"id": "i", "kind": "bogus"})
    assert vars(rule) == before
