"""Every document the system writes loads back and checks alike. For each rule kind, in each state it can be
written in (new, learnt, learnt nothing, learnt again): to_json, JSON text, from_json into a new rule, then a
payload check gives what the rule that wrote the document gives (the same marks and violation info, or the
same error). The batch rules are learnt on real Spark, rule by rule and in one pass."""
import copy
import json

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn as BatchColumn
from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet
from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule as BatchBase
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner
from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import PairCooccurrenceRule as BatchPairRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from orvik_dralk_utils.drift.batch.util.constants import ColumnType, ConstraintName
from service.core.constraints.column import DataColumn
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from service.core.constraints.value_spread_rule import ValueSpreadRule
from tests.batch.rule_checks import bucket_frame, category_column, numeric_column

FEATURES = ["island", "species", "bill_length_mm", "bill_depth_mm", "flipper_length_mm", "body_mass_g", "sex"]


def through_text(rule):
    """A new rule of the same class, read back from the JSON text of `rule`'s document."""
    back = type(rule)()
    back.from_json(json.loads(json.dumps(rule.to_json())))
    return back


def outcome(call):
    try:
        return "ok", call()
    except Exception as error:  # the same refusal on both sides counts as the same outcome
        return type(error), str(error)


def batch_outcome(rule, payload):
    def run():
        if rule.name is ConstraintName.PAIR_COOCCURRENCE_RULE:
            service = PairCooccurrenceRule()
            service.from_json(rule.to_json())
            return service_outcome(service, payload)
        marks = pd.DataFrame(index=payload.index)
        if rule.name is not ConstraintName.LABEL_SHARE_RULE:
            marks[rule.id] = False
        rule._check_violations(payload, marks)
        return marks.to_dict("list")
    return outcome(run)


def service_outcome(rule, payload):
    def run():
        result = payload[["scoring_id"]].copy()
        info = rule.check_violations(payload, result)
        return info, result.fillna(0).to_dict("list")
    return outcome(run)


@pytest.fixture(scope="module")
def table(penguins):
    return penguins.dropna().reset_index(drop=True)


@pytest.fixture(scope="module")
def payload(table):
    rows = table.sample(40, random_state=3).reset_index(drop=True)
    rows.loc[0:4, "body_mass_g"] = [20000.0, 10.0, np.nan, 3000.0, 9000.0]
    rows.loc[5:7, "bill_length_mm"] = [90.0, 1.0, 45.0]
    rows.loc[8:9, ["island", "species"]] = [["Dream", "Gentoo"], ["Atlantis", "Adelie"]]
    rows.loc[10, "flipper_length_mm"] = 400.0
    rows["scoring_id"] = [f"p{i}" for i in range(len(rows))]
    return rows


def service_states(table):
    """(label, rule) for each service kind in each state its document can be written in."""
    pairs = pd.DataFrame({"island": ["Biscoe"] * 500 + ["Dream"] * 500,
                          "species": ["Gentoo"] * 200 + ["Adelie"] * 800})
    col = DataColumn.from_series
    one_value = table.assign(body_mass_g=4000.0)
    spread_ids = table.assign(island=[f"id{i}" for i in range(len(table))])

    def learnt(rule, *calls):
        for args in calls:
            rule.learn_constraints(*args)
        return rule

    return [
        ("value spread new", ValueSpreadRule()),
        ("value spread learnt", learnt(ValueSpreadRule(), (col(table["body_mass_g"]), table))),
        ("value spread learnt nothing", learnt(ValueSpreadRule(), (col(one_value["body_mass_g"]), one_value))),
        ("value spread learnt again", learnt(ValueSpreadRule(), (col(table["bill_length_mm"]), table),
                                             (col(table["body_mass_g"]), table))),
        ("grouped spread new", GroupedSpreadRule()),
        ("grouped spread learnt", learnt(GroupedSpreadRule(),
                                         (col(table["island"]), col(table["bill_length_mm"]), table))),
        ("grouped spread learnt nothing", learnt(GroupedSpreadRule(),
                                                 (col(spread_ids["island"]), col(spread_ids["body_mass_g"]), spread_ids))),
        ("grouped spread learnt again", learnt(GroupedSpreadRule(),
                                               (col(table["species"]), col(table["body_mass_g"]), table),
                                               (col(table["island"]), col(table["bill_length_mm"]), table))),
        ("pair new", PairCooccurrenceRule()),
        ("pair learnt", learnt(PairCooccurrenceRule(), (col(pairs["island"]), col(pairs["species"]), pairs))),
        ("pair learnt nothing", learnt(PairCooccurrenceRule(), (col(table["island"]), col(table["sex"]), table))),
        ("pair learnt again", learnt(PairCooccurrenceRule(), (col(table["island"]), col(table["sex"]), table),
                                     (col(pairs["island"]), col(pairs["species"]), pairs))),
    ]


def test_service_documents_load_back_and_check_alike(table, payload):
    states = service_states(table)
    learnt = {label.rsplit(" ", 1)[-1] for label, rule in states if rule.constraint_learned}
    assert learnt == {"learnt", "again"}  # the states are what their labels say
    for label, rule in states:
        back = through_text(rule)
        assert back.to_json() == json.loads(json.dumps(rule.to_json())), label
        assert service_outcome(back, payload) == service_outcome(rule, payload), label
    marked = [label for label, rule in states if service_outcome(rule, payload)[1][0]]
    assert {"value spread learnt", "grouped spread learnt", "pair learnt"} <= set(marked)


@pytest.fixture(scope="module")
def learnt_sets(spark, table):
    frame = spark.createDataFrame(table[FEATURES].astype(object).where(table[FEATURES].notna(), None))
    sets = {}
    for entry, tail, modifier in (("learn_constraints", 0.01, 5.0), ("learn_constraints_v2", 0.05, 0.3)):
        learner = FeatureRuleLearner(frame, FEATURES, ["island", "species", "sex"], lambda *a, **k: None)
        sets[entry] = getattr(learner, entry)(
            enable_two_col_learner=True, categorical_unique_threshold=0.5, max_distinct_categories=100,
            max_ranges_modifier=modifier, tail_discard_threshold=tail)
    return sets


def test_learnt_rule_sets_load_back_and_check_alike(learnt_sets, payload):
    for entry, rule_set in learnt_sets.items():
        names = {rule.name for rule in rule_set.constraints.values()}
        assert names == set(ConstraintName), entry
        text = json.dumps(rule_set.to_json())
        back = FeatureRuleSet()
        back.from_json(json.loads(text))
        assert back.to_json()["constraints"] == json.loads(text)["constraints"]
        # The columns too, each distinct count as stored.
        assert back.to_json()["columns"] == json.loads(text)["columns"]
        assert list(back.constraints) == list(rule_set.constraints)
        for rule_id, rule in rule_set.constraints.items():
            for loaded in (back.constraints[rule_id], through_text(rule)):
                assert batch_outcome(loaded, payload) == batch_outcome(rule, payload), (entry, rule.name, rule_id)


def test_batch_rules_new_and_learnt_again_load_back_and_check_alike(spark, payload):
    x = np.linspace(-5, 35, len(payload))
    small = payload.assign(x=x, t=x, s=["a", "b", "c", "d"] * (len(payload) // 4))
    band = ValueBandRule()
    column = numeric_column("x", [0.0, 10.0, 20.0, 30.0])
    band.learn_constraints(column, bucket_frame(spark, [(0.0,), (1.0,), (1.0,)]))
    band.learn_constraints(column, bucket_frame(spark, [(2.0,), (2.0,), (0.0,)]))
    share = LabelShareRule()
    share.learn_constraints(category_column("s", {"a": 3, "b": 1}), None)
    share.learn_constraints(category_column("s", {"c": 2}), None)
    grouped = GroupedBandRule()
    grouped.learn_constraints(category_column("s", {"a": 2, "b": 1}), numeric_column("t", [0.0, 10.0, 20.0, 30.0]),
                              bucket_frame(spark, [("a", 0.0), ("a", 2.0), ("b", 1.0)], source=True), 3)
    rules = [ValueBandRule(), LabelShareRule(), GroupedBandRule(), BatchPairRule(), band, share, grouped]
    for rule in rules:
        back = through_text(rule)
        assert back.to_json() == json.loads(json.dumps(rule.to_json()))
        assert batch_outcome(back, small) == batch_outcome(rule, small), rule.to_json()


# ---- Whatever loads writes back the same -------------------------------------------------------------

MANY = 16  # a mapping of more keys than this is data (bucket edges, categories): three of them stand for all


def key_paths(document, path=()):
    """The path of every key of the document (one list element and three keys of a data mapping standing
    for the rest), outermost first."""
    if isinstance(document, dict):
        keys = list(document)
        for key in keys if len(keys) <= MANY else keys[:3]:
            yield path + (key,)
            yield from key_paths(document[key], path + (key,))
    elif isinstance(document, list) and document:
        yield from key_paths(document[0], path + (0,))


def edited(document, path, how):
    out = copy.deepcopy(document)
    node = out
    for key in path[:-1]:
        node = node[key]
    if how == "deleted":
        del node[path[-1]]
    else:
        node[path[-1]] = None
    return out


def refused_by_its_form(error):
    text = str(error)
    return isinstance(error, (TypeError, ValueError)) and (
        "Correct the stored document." in text or "correct the key's spelling." in text) or (
        "This version of constraints json" in text)


def loads_back_alike(make, document, check):
    """Each key of `document` deleted, then set to null: the edit is refused by the form, or the document
    loads, writes JSON text that loads again, and checks alike. Gives the number of edits that loaded."""
    loaded = 0
    for path in key_paths(document):
        for how in ("deleted", "null"):
            doc = edited(document, path, how)
            first = make()
            try:
                first.from_json(doc)
            except Exception as error:  # noqa: BLE001 - what matters is which refusal it is
                assert refused_by_its_form(error), (path, how, error)
                continue
            text = json.dumps(first.to_json())
            again = make()
            again.from_json(json.loads(text))
            assert json.dumps(again.to_json()) == text, (path, how)
            assert check(again) == check(first), (path, how)
            loaded += 1
    return loaded


def batch_rule_states(spark):
    """(label, rule) for each batch kind in the states it can be written in, besides learnt on Spark."""
    band, band_nothing = ValueBandRule(), ValueBandRule()
    column = numeric_column("x", [0.0, 10.0, 20.0, 30.0])
    band.learn_constraints(column, bucket_frame(spark, [(0.0,), (1.0,), (1.0,)]))
    band.learn_constraints(column, bucket_frame(spark, [(2.0,), (2.0,), (0.0,)]))
    band_nothing.learn_constraints(column, bucket_frame(spark, [(None,)]))
    share = LabelShareRule()
    share.learn_constraints(category_column("s", {"a": 3, "b": 1}), None)
    share.learn_constraints(category_column("s", {"c": 2}), None)
    grouped, grouped_nothing = GroupedBandRule(), GroupedBandRule()
    grouped.learn_constraints(category_column("s", {"a": 2, "b": 1}), numeric_column("t", [0.0, 10.0, 20.0, 30.0]),
                              bucket_frame(spark, [("a", 0.0), ("a", 2.0), ("b", 1.0)], source=True), 3)
    grouped_nothing.learn_constraints(category_column("s", {"a": 2}), numeric_column("t", [0.0, 10.0, 20.0, 30.0]),
                                      bucket_frame(spark, [("a", None)], source=True), 3)
    return [("value band new", ValueBandRule()), ("label share new", LabelShareRule()),
            ("grouped band new", GroupedBandRule()), ("pair new", BatchPairRule()),
            ("value band learnt again", band), ("value band learnt nothing", band_nothing),
            ("label share learnt again", share), ("grouped band learnt again", grouped),
            ("grouped band learnt nothing", grouped_nothing)]


def test_every_service_document_that_loads_writes_back_alike(table, payload):
    for label, rule in service_states(table):
        document = json.loads(json.dumps(rule.to_json()))
        assert loads_back_alike(type(rule), document, lambda r: service_outcome(r, payload)) > 0, label


def test_every_batch_rule_document_that_loads_writes_back_alike(spark, learnt_sets, payload):
    x = np.linspace(-5, 35, len(payload))
    small = payload.assign(x=x, t=x, s=["a", "b", "c", "d"] * (len(payload) // 4))
    for label, rule in batch_rule_states(spark):
        document = json.loads(json.dumps(rule.to_json()))
        assert loads_back_alike(type(rule), document, lambda r: batch_outcome(r, small)) > 0, label
    for entry, rule_set in learnt_sets.items():
        firsts = {}
        for rule in rule_set.constraints.values():
            firsts.setdefault(rule.name, rule)
        for rule in firsts.values():
            document = json.loads(json.dumps(rule.to_json()))
            assert loads_back_alike(type(rule), document, lambda r: batch_outcome(r, payload)) > 0, (entry, rule.name)
        # A base reads the envelope of any kind; it writes none (each kind writes its own).
        base = firsts[ConstraintName.VALUE_BAND_RULE]
        document = json.loads(json.dumps(base.to_json()))
        read = BatchBase(base.name, base.kind)
        read.from_json(document)
        assert (read.id, read.kind, read.columns, read.content) == (
            base.id, base.kind, document["columns"], document["content"])


def test_every_column_and_rule_set_document_that_loads_writes_back_alike(learnt_sets, payload):
    for entry, rule_set in learnt_sets.items():
        document = json.loads(json.dumps(rule_set.to_json()))
        for column in document["columns"]:
            dtype = ColumnType(column["dtype"])
            assert loads_back_alike(lambda: BatchColumn(column["name"], dtype), column, lambda c: None) > 0, entry
            # Written back as stored: its distinct count, and no bin width where it had none.
            for stored in (column, {k: v for k, v in column.items() if k != "bin_width"}):
                back = BatchColumn(column["name"], dtype)
                back.from_json(copy.deepcopy(stored))
                assert back.to_json() == stored, (entry, column["name"])
        # The set's own keys, those of its first column and of its first rule of each kind.
        kept, names = [], set()
        for rule in document["constraints"]:
            if rule["name"] not in names:
                names.add(rule["name"])
                kept.append(rule)
        small = {**document, "constraints": kept}

        def checked(loaded):
            return {rule_id: batch_outcome(rule, payload) for rule_id, rule in loaded.constraints.items()}

        assert loads_back_alike(FeatureRuleSet, small, checked) > 0, entry
