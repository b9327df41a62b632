"""Seeded fuzzing of the service rules' serialised form: real documents learnt on the penguins table,
mutated and fed to from_json and a check in a child process, never crash it."""
import json

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.column import DataColumn
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from service.core.constraints.value_spread_rule import ValueSpreadRule
from tests.document_fuzz import assert_no_crash

PACKAGE = "service.core.constraints."


@pytest.fixture(scope="module")
def learnt_documents(penguins):
    table = penguins.dropna().reset_index(drop=True)
    value = ValueSpreadRule()
    value.learn_constraints(DataColumn.from_series(table["body_mass_g"]), table)
    grouped = GroupedSpreadRule()
    grouped.learn_constraints(DataColumn.from_series(table["species"]), DataColumn.from_series(table["body_mass_g"]), table)
    # (Dream, Gentoo) is expected 10 times in 1,000 rows and never occurs: a rare pair.
    pairs = pd.DataFrame({"island": ["Biscoe"] * 500 + ["Dream"] * 500, "species": ["Gentoo"] * 200 + ["Adelie"] * 800})
    pair = PairCooccurrenceRule()
    pair.learn_constraints(DataColumn.from_series(pairs["island"]), DataColumn.from_series(pairs["species"]), pairs)
    rules = {"value_spread_rule": value, "grouped_spread_rule": grouped, "pair_cooccurrence_rule": pair}
    assert all(rule.constraint_learned for rule in rules.values())
    return {kind: (PACKAGE + kind, type(rule).__name__, json.loads(json.dumps(rule.to_json())))
            for kind, rule in rules.items()}


@pytest.fixture(scope="module")
def payload(penguins):
    rows = penguins.dropna().sample(24, random_state=5).reset_index(drop=True)
    rows["body_mass_g"] = np.where(np.arange(len(rows)) % 4 == 0, 20000.0, rows["body_mass_g"])
    rows["scoring_id"] = [f"s{i}" for i in range(len(rows))]
    return rows[["island", "species", "body_mass_g", "sex", "scoring_id"]]


@pytest.mark.parametrize("seed", [8, 12], ids=["seed 8", "seed 12"])
def test_mutated_documents_never_crash_the_process(learnt_documents, payload, seed):
    assert_no_crash(learnt_documents, payload, "service", seed, count=1500)
