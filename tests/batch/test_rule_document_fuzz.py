"""Seeded fuzzing of the batch rules' serialised form: documents learnt on local Spark, mutated and fed
to from_json and a check in a child process, never crash it."""
import json

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from tests.document_fuzz import assert_no_crash

from .rule_checks import bucket_frame, category_column, numeric_column

PACKAGE = "orvik_dralk_utils.drift.batch.constraints."


@pytest.fixture(scope="module")
def learnt_documents(spark):
    value = ValueBandRule()
    value.learn_constraints(numeric_column("x", np.array([0.0, 10.0, 20.0, 30.0])),
                            bucket_frame(spark, [(0.0,)] * 30 + [(1.0,)] * 20 + [(2.0,)] * 10))
    label = LabelShareRule()
    label.learn_constraints(category_column("s", {"a": 30, "b": 20, "3": 10}), None)
    grouped = GroupedBandRule()
    grouped.learn_constraints(category_column("s", {"a": 30, "b": 30}), numeric_column("t", [0.0, 10.0, 20.0, 30.0]),
                              bucket_frame(spark, [("a", 0.0)] * 30 + [("b", 2.0)] * 30, source=True), None)
    # (a, x) is expected 6 times in 200 rows and occurs twice: a rare pair.
    rows = [("a", "x")] * 2 + [("a", "y")] * 78 + [("b", "x")] * 78 + [("b", "y")] * 42
    pair = PairCooccurrenceRule()
    pair.learn_constraints(category_column("s", {"a": 80, "b": 120}), category_column("t", {"x": 80, "y": 120}),
                           spark.createDataFrame(rows, "s string, t string"), 200)
    rules = {"value_band_rule": value, "label_share_rule": label, "grouped_band_rule": grouped,
             "pair_cooccurrence_rule": pair}
    assert all(rule.constraint_learned for rule in rules.values())
    return {kind: (PACKAGE + kind, type(rule).__name__, json.loads(json.dumps(rule.to_json())))
            for kind, rule in rules.items()}


@pytest.fixture(scope="module")
def payload():
    rng = np.random.default_rng(3)
    return pd.DataFrame({"s": rng.choice(["a", "b", "3", "c"], 24), "x": rng.uniform(-5, 40, 24).round(1),
                         "t": rng.integers(-5, 40, 24)})


@pytest.mark.parametrize("seed", [8, 12], ids=["seed 8", "seed 12"])
def test_mutated_documents_never_crash_the_process(learnt_documents, payload, seed):
    assert_no_crash(learnt_documents, payload, "batch", seed, count=1500)
