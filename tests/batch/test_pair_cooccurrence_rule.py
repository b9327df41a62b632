"""The batch rare-pair rule, learnt on local Spark."""
import json
import types

import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from orvik_dralk_utils.drift.batch.util.constants import ConstraintKind, ConstraintName


def column(name, values):
    """A column-statistics stand-in with what the pair rule reads: the name and the category counts."""
    return types.SimpleNamespace(name=name, value_counts=pd.Series(values, dtype=object).dropna().value_counts())


def pair_frame(spark, together):
    """200 rows: a and x in 80 rows each, `together` rows holding both; plus a row of nulls."""
    rows = (
        [("a", "x")] * together
        + [("a", "y")] * (80 - together)
        + [("b", "x")] * (80 - together)
        + [("b", "y")] * (40 + together)
    )
    assert len(rows) == 200
    return rows


@pytest.mark.parametrize(
    "together, rare", [(2, True), (3, False)], ids=["below the expected count", "at the expected count"]
)
def test_pair_rule_learns_rare_pairs_on_spark(spark, together, rare):
    rows = pair_frame(spark, together)
    df = spark.createDataFrame(rows, "src string, trg string")
    rule = PairCooccurrenceRule()
    rule.learn_constraints(
        source_column=column("src", [r[0] for r in rows]),
        target_column=column("trg", [r[1] for r in rows]),
        training_data=df,
        total_rows=200,
    )
    assert rule.columns == ["src", "trg"] and rule.source_column == "src" and rule.target_column == "trg"
    assert rule.constraint_learned is rare
    if rare:
        assert rule.content == {
            "source_column": "src",
            "target_column": "trg",
            "rare_combinations": [{"source_value": "a", "target_values": ["x"]}],
        }
        back = PairCooccurrenceRule()
        back.from_json(json.loads(json.dumps(rule.to_json())))
        assert back.to_json() == rule.to_json() and back.target_column == "trg"
        assert back.name is ConstraintName.PAIR_COOCCURRENCE_RULE and back.kind is ConstraintKind.TWO_COLUMN
    else:
        assert rule.content == {}


def test_pair_rule_keeps_integer_categories_and_sorts_values(spark):
    # Two source categories, four targets: 7 and 9 never meet source 1, 11 never meets source 2.
    rows = [(1, 5)] * 200 + [(2, 7)] * 120 + [(2, 9)] * 120 + [(1, 11)] * 60
    rows += [(2, 5)] * 100 + [(None, 5)] * 10
    df = spark.createDataFrame(rows, "s long, t long")
    src = column("s", [r[0] for r in rows])
    trg = column("t", [r[1] for r in rows])
    rule = PairCooccurrenceRule()
    rule.learn_constraints(source_column=src, target_column=trg, training_data=df, total_rows=len(rows))
    entries = rule.content["rare_combinations"]
    assert entries == [{"source_value": 1, "target_values": [7, 9]}, {"source_value": 2, "target_values": [11]}]
    assert all(type(e["source_value"]) is int and all(type(v) is int for v in e["target_values"]) for e in entries)


def test_relearning_without_rare_pairs_drops_the_old_pairs(spark):
    rows = pair_frame(spark, 2)
    df = spark.createDataFrame(rows, "src string, trg string")
    src, trg = column("src", [r[0] for r in rows]), column("trg", [r[1] for r in rows])
    rule = PairCooccurrenceRule()
    rule.learn_constraints(source_column=src, target_column=trg, training_data=df, total_rows=200)
    assert rule.constraint_learned
    rule.learn_constraints(source_column=src, target_column=trg, training_data=df.limit(0), total_rows=199)
    assert rule.constraint_learned is False and rule.content == {} and rule.to_json()["content"] == {}


def test_total_rows_must_be_an_int(spark):
    with pytest.raises(TypeError, match="Argument 'total_rows' has incorrect type"):
        PairCooccurrenceRule().learn_constraints(
            source_column=column("s", ["a"]), target_column=column("t", ["b"]),
            training_data=spark.createDataFrame([("a", "b")], "s string, t string"), total_rows=2.0
        )


def test_the_check_lives_in_the_service_rule_that_loads_the_document():
    from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule as ServiceRule

    rule = PairCooccurrenceRule()
    rule.from_json(
        {
            "name": "pair_cooccurrence_rule",
            "id": "pc",
            "kind": "two_column",
            "columns": ["s", "t"],
            "content": {
                "source_column": "s",
                "target_column": "t",
                "rare_combinations": [{"source_value": "a", "target_values": ["x"]}],
            },
        }
    )
    payload = pd.DataFrame({"s": ["a", "a", "b"], "t": ["x", "y", "x"], "scoring_id": [10, 11, 12]})
    with pytest.raises(NotImplementedError, match="service.core.constraints.pair_cooccurrence_rule"):
        rule._check_violations(payload, pd.DataFrame({"pc": False}, index=payload.index))
    service = ServiceRule()
    service.from_json(json.loads(json.dumps(rule.to_json())))
    result_df = payload[["scoring_id"]].copy()
    assert list(service.check_violations(payload, result_df)) == ["pc"]
    assert result_df.loc[result_df["pc"] == 1, "scoring_id"].tolist() == [10]
