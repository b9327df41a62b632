"""The batch rule base: new rules, the abstract operations and the serialised form."""
import json

import pytest

from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule
from orvik_dralk_utils.drift.batch.util.constants import ConstraintKind, ConstraintName


def test_new_rules_have_their_own_state():
    a, b = FeatureRule(), FeatureRule(ConstraintName.VALUE_BAND_RULE, ConstraintKind.SINGLE_COLUMN)
    assert a.name is None and a.kind is None and a.columns == [] and a.content == {}
    assert a.constraint_learned is False and a.id != b.id
    a.content["x"] = 1
    assert b.content == {}


@pytest.mark.parametrize("op, args", [("learn_constraints", ()), ("_check_violations", (None, None))])
def test_abstract_operations_raise_not_implemented(op, args):
    with pytest.raises(NotImplementedError):
        getattr(FeatureRule(), op)(*args)


def test_round_trip_rebuilds_the_kind_member():
    rule = FeatureRule(ConstraintName.LABEL_SHARE_RULE, ConstraintKind.SINGLE_COLUMN)
    rule.columns = ["c"]
    rule.generate_id()
    rule.content["frequency_distribution"] = {"a": 1}
    doc = json.loads(json.dumps(rule.to_json()))
    assert list(doc) == ["name", "id", "kind", "columns", "content"]
    back = FeatureRule(ConstraintName.LABEL_SHARE_RULE)
    back.from_json(doc)
    assert back.kind is ConstraintKind.SINGLE_COLUMN and back.id == rule.id
    assert back.columns == ["c"] and back.content == rule.content and back.constraint_learned is True


def test_from_json_with_unknown_kind_keeps_new_id_only():
    rule = FeatureRule()
    with pytest.raises(ValueError):
        rule.from_json({"id": "i", "kind": "bogus"})
    assert rule.id == "i" and rule.constraint_learned is False
