"""The batch rule set and its constraints document, including a rule set learnt on local Spark from the
Palmer penguins table, written to JSON text, read back and checked against payload rows."""
import json
import uuid
from collections import OrderedDict

import numpy as np
import pandas as pd
import pytest

from bench.reference import batch_rules as reference
from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from orvik_dralk_utils.drift.batch.util.constants import ColumnType, ConstraintKind, ConstraintName
from orvik_dralk_utils.drift.batch.util.constraint_utils import get_max_bins_for_column, get_tail_thresholds


CHECKED = (ValueBandRule, LabelShareRule, GroupedBandRule)


def rule(cls, rule_id, columns, learnt=True):
    r = cls()
    r.id, r.columns, r.constraint_learned = rule_id, list(columns), learnt
    if cls is GroupedBandRule:
        r.source_column, r.target_column = columns
    return r


@pytest.fixture
def filled():
    s = FeatureRuleSet()
    s.add_ctr(rule(ValueBandRule, "v", ["Age"]))
    s.add_ctr(rule(LabelShareRule, "l", ["city"]))
    s.add_ctr(rule(GroupedBandRule, "g", ["city", "age"]))
    s.add_ctr(rule(PairCooccurrenceRule, "p", ["city", "agency"]))
    return s


class TestRuleSet:
    def test_new_set(self):
        a, b = FeatureRuleSet(), FeatureRuleSet()
        assert isinstance(a.id, uuid.UUID) and a.id.version == 4 and a.id != b.id
        assert (a.version, a.summary_stats, a.user_inputs) == ("0.02_batch", None, {})
        assert isinstance(a.columns, OrderedDict) and not a.columns and isinstance(a.constraints, OrderedDict)
        doc = a.to_json()
        assert doc == {"id": str(a.id), "version": "0.02_batch", "columns": [], "constraints": [], "user_inputs": {}}
        assert list(doc) == ["id", "version", "columns", "constraints", "user_inputs"]

    def test_add_and_delete(self, filled):
        filled.add_ctr(rule(ValueBandRule, "x", ["b"], learnt=False))
        assert list(filled.constraints) == ["v", "l", "g", "p"]
        replacement = rule(LabelShareRule, "v", ["z"])
        filled.add_ctr(replacement)
        assert list(filled.constraints) == ["v", "l", "g", "p"] and filled.constraints["v"] is replacement
        filled.del_ctr("l")
        with pytest.raises(KeyError):
            filled.del_ctr("l")
        a, b = DataColumn("a", ColumnType.CATEGORICAL), DataColumn("b", ColumnType.CATEGORICAL)
        filled.add_cl(a), filled.add_cl(b), filled.add_cl(DataColumn("a", ColumnType.NUMERIC_DISCRETE))
        assert list(filled.columns) == ["a", "b"] and filled.columns["a"].dtype is ColumnType.NUMERIC_DISCRETE
        filled.del_cl("b")
        with pytest.raises(KeyError):
            filled.del_cl("b")

    def test_look_ups(self, filled):
        assert list(filled.single_column_constraints()) == ["v", "l"]
        assert list(filled.two_column_constraints()) == ["g", "p"]
        assert list(filled.get_value_band_rules()) == ["v"] and list(filled.get_label_share_rules()) == ["l"]
        assert list(filled.get_grouped_band_rules()) == ["g"] and list(filled.get_pair_cooccurrence_rules()) == ["p"]
        assert filled.get_constraints_for_name(ConstraintName.GROUPED_BAND_RULE) == {"g": filled.constraints["g"]}
        assert filled.get_constraints_for_name("grouped_band_rule") is None
        assert list(filled.get_constraints_for_column("CITY")) == ["l", "g", "p"]
        assert list(filled.get_constraints_for_column("age")) == ["v", "g"]
        assert filled.get_constraints_for_column("ag") == {} and filled.get_constraints_for_column("cit") == {}
        empty = FeatureRuleSet()
        assert empty.get_value_band_rules() == {}
        for column, shown in [(5, "5 (int)"), (None, "None (NoneType)"), (["age"], "['age'] (list)")]:
            # the runtime's error type, naming the argument; a set without rules never reads it
            assert empty.get_constraints_for_column(column) == {}
            with pytest.raises(AttributeError) as raised:
                filled.get_constraints_for_column(column)
            assert str(raised.value) == (f"Argument 'column' takes a column name as a text, not {shown}, which has "
                                         "no attribute 'lower'.")
        result = filled.get_value_band_rules()
        result.clear()
        assert "v" in filled.constraints


class TestDocument:
    @pytest.mark.parametrize(
        "doc, shown",
        [({"version": "0.02"}, "0.02"), ({}, "None"), ({"version": "Batch"}, "Batch")],
        ids=["service version", "no version", "other text"],
    )
    def test_unsupported_versions(self, filled, doc, shown):
        before = filled.to_json()
        with pytest.raises(Exception, match=f"^This version of constraints json - {shown} - is not supported.$") as info:
            filled.from_json(doc)
        assert type(info.value) is Exception and filled.to_json() == before

    def test_version_that_is_no_text(self):
        # Held to its form before its value is tested, with the AttributeError its test (endswith) has always met.
        with pytest.raises(AttributeError, match=r"^The constraints document without an id holds 2 \(int\) at version; "):
            FeatureRuleSet().from_json({"version": 2})

    def test_minimal_documents(self):
        s = FeatureRuleSet()
        s.from_json({"version": "nightly-batch"})
        assert s.id is None and s.version == "nightly-batch" and s.user_inputs == {} and not s.constraints
        assert s.to_json()["id"] == "None"
        s.from_json({"version": "batch", "id": "set-1", "user_inputs": {"max_distinct_categories": 5}})
        assert s.to_json() == {"id": "set-1", "version": "batch", "columns": [], "constraints": [],
                               "user_inputs": {"max_distinct_categories": 5}}

    def test_reads_every_rule_kind_and_keeps_what_it_held(self, filled):
        held = list(filled.constraints)
        doc = {
            "version": "0.02_batch",
            "columns": [{"name": "city", "dtype": "categorical", "count": 3, "sparse": False, "skip_learning": False}],
            "constraints": [
                {"name": "pair_cooccurrence_rule", "id": "P", "kind": "two_column", "columns": ["a", "b"],
                 "content": {"source_column": "a", "target_column": "b", "rare_combinations": []}},
                {"name": "grouped_band_rule", "id": "G", "kind": "two_column", "columns": ["a", "c"],
                 "content": {"source_column": "a", "target_column": "c", "ranges": {}}},
                {"name": "value_band_rule", "id": "V", "kind": "single_column", "columns": ["c"],
                 "content": {"ranges": {"0": 1, "2": 1}}},
                {"name": "label_share_rule", "id": "L", "kind": "single_column", "columns": ["a"],
                 "content": {"frequency_distribution": {"x": 2}}},
            ],
        }
        filled.from_json(doc)
        assert list(filled.constraints) == held + ["P", "G", "V", "L"]
        assert type(filled.constraints["P"]) is PairCooccurrenceRule and filled.constraints["P"].target_column == "b"
        assert type(filled.constraints["G"]) is GroupedBandRule and type(filled.constraints["L"]) is LabelShareRule
        assert type(filled.constraints["V"]) is ValueBandRule
        assert filled.constraints["V"].kind is ConstraintKind.SINGLE_COLUMN
        assert filled.columns["city"].dtype is ColumnType.CATEGORICAL and filled.columns["city"].count == 3

    @pytest.mark.parametrize(
        "element, error",
        [
            ({"constraints": [{"name": "spread_rule", "id": "x"}]}, ValueError),
            ({"constraints": [{"id": "x"}]}, ValueError),
            ({"columns": [{"name": "a", "dtype": "text"}]}, ValueError),
            ({"columns": [{"name": 5, "dtype": "categorical"}]}, TypeError),
        ],
        ids=["unknown rule name", "rule without a name", "unknown column type", "column name no text"],
    )
    def test_bad_elements(self, element, error):
        s = FeatureRuleSet()
        before = s.to_json()
        with pytest.raises(error):
            s.from_json({"version": "0.02_batch", "id": "kept", **element})
        assert s.to_json() == before


    SET_DOC = {"version": "0.02_batch", "id": "stored", "constraints": [
        {"name": "label_share_rule", "id": "l9", "kind": "single_column", "columns": ["a"],
         "content": {"frequency_distribution": {"x": 2}}}]}
    GROUPED_DOC = {"name": "grouped_band_rule", "id": "g9", "kind": "two_column", "columns": ["a", "c"],
                   "content": {"source_column": "a", "target_column": "c", "ranges": {}}}

    @pytest.mark.parametrize("as_text", [json.dumps, lambda d: json.dumps(d).encode(), lambda d: bytearray(json.dumps(d), "utf8")],
                             ids=["str", "bytes", "bytearray"])
    @pytest.mark.parametrize(
        "reader, doc",
        [(FeatureRuleSet, SET_DOC), (ValueBandRule, {**GROUPED_DOC, "name": "value_band_rule", "kind": "single_column", "columns": ["c"],
                          "content": {"ranges": {}}}),
         (LabelShareRule, SET_DOC["constraints"][0]), (GroupedBandRule, GROUPED_DOC)],
        ids=["rule set", "value band", "label share", "grouped band"],
    )
    def test_json_text_is_refused_with_what_to_pass(self, reader, doc, as_text):
        target = reader()
        before = dict(vars(target))
        text = as_text(doc)
        with pytest.raises(AttributeError, match=r"\.from_json takes the parsed .* not its JSON text \(got "
                                            + type(text).__name__ + r"\): pass json\.loads\(text\)$"):
            target.from_json(text)
        assert vars(target) == before
        target.from_json(json.loads(text))  # what the message says to do
        assert target.id == doc["id"]


def summary_table(df, numeric, tail_discard_threshold):
    """The summary table that the learner builds for its numerical columns."""
    labels = ["count", "mean", "stddev", "min", "25%", "50%", "75%", "max"] + list(get_tail_thresholds(tail_discard_threshold))
    table = df.select(numeric).summary(labels).toPandas().set_index("summary").astype(float)
    table.loc["width"] = table.loc["max"] - table.loc["min"]
    table.loc["iqr"] = table.loc["75%"] - table.loc["25%"]
    table.loc["bin_width"] = 2 * table.loc["iqr"] / table.loc["count"] ** (1 / 3) / 3
    table.loc["bins"] = table.loc["width"] / table.loc["bin_width"]
    table.loc["expected"] = np.round(table.loc["count"] / (10 * table.loc["bins"]))
    return table


def learn_rule_set(spark, table, categorical, max_ranges_modifier=1.0, tail_discard_threshold=0.01):
    """Learns every batch rule the way the rule-by-rule learner does, from a pandas table."""
    from pyspark.ml.feature import Bucketizer
    from pyspark.sql import functions as F

    df = spark.createDataFrame(table.astype(object).where(table.notna(), None))
    df = df.withColumn("flipper_length_mm", F.col("flipper_length_mm").cast("int"))
    df = df.withColumn("body_mass_g", F.col("body_mass_g").cast("long"))
    total = df.count()
    distinct = df.select([F.approx_count_distinct(c).alias(c) for c in df.columns]).first().asDict()
    numeric = sorted(c for c in df.columns if c not in categorical)
    stats = summary_table(df, numeric, tail_discard_threshold)

    rule_set = FeatureRuleSet()
    rule_set.summary_stats = stats
    for name in sorted(df.columns):
        if name in categorical:
            dtype = ColumnType.CATEGORICAL
        elif distinct[name] <= 5 * round(np.log2(total)):
            dtype = ColumnType.NUMERIC_DISCRETE
        else:
            dtype = ColumnType.NUMERIC_CONTINUOUS
        col = DataColumn(name, dtype)
        col.summary = stats[name] if name in numeric else None
        col.approx_count_distinct = max(distinct[name], 1)
        max_bins = get_max_bins_for_column(name, distinct, max_ranges_modifier)
        col.compute_stats(df, total, max_bins, float(tail_discard_threshold))
        rule_set.add_cl(col)

    learnable = [c for c in rule_set.columns.values() if not c.skip_learning]
    continuous = [c for c in learnable if c.dtype == ColumnType.NUMERIC_CONTINUOUS]
    grouped = [c for c in learnable if c.dtype != ColumnType.NUMERIC_CONTINUOUS]
    for col in continuous:
        df = Bucketizer(splits=[float(s) for s in col.splits], inputCol=col.name, outputCol=f"{col.name}_buckets",
                        handleInvalid="keep").transform(df)
    for col in learnable:
        r = ValueBandRule() if col in continuous else LabelShareRule()
        r.learn_constraints(col, df)
        rule_set.add_ctr(r)
    for src in grouped:
        for trg in continuous:
            r = GroupedBandRule()
            r.learn_constraints(source_column=src, target_column=trg, training_data=df, total_rows=None)
            rule_set.add_ctr(r)
        for other in grouped:
            if other.name > src.name:
                r = PairCooccurrenceRule()
                r.learn_constraints(source_column=src, target_column=other, training_data=df, total_rows=total)
                rule_set.add_ctr(r)
    rule_set.user_inputs = {"enable_two_col_learner": True, "categorical_unique_threshold": 0.8,
                            "max_distinct_categories": 50, "max_ranges_modifier": max_ranges_modifier,
                            "tail_discard_threshold": tail_discard_threshold, "user_overrides": []}
    return rule_set


def payload_rows(penguins):
    odd = pd.DataFrame({
        "species": ["Emperor", "Adelie", "Gentoo", "Adelie", "Chinstrap"],
        "island": ["Dream", "Mars", "Biscoe", "Dream", None],
        "bill_length_mm": [40.0, 39.0, 80.0, 20.0, np.nan],
        "bill_depth_mm": [18.0, 18.0, 15.0, 30.0, 17.0],
        "flipper_length_mm": [190.0, 190.0, 260.0, 150.0, 195.0],
        "body_mass_g": [3700.0, 3700.0, 5000.0, 9000.0, 3700.0],
        "sex": ["male", "female", "male", "unknown", "female"],
        "year": [2008, 2007, 2010, 2009, 2008],
    })
    return pd.concat([penguins, odd], ignore_index=True)


def run_checks(rule_set, payload, check=None):
    result = pd.DataFrame(index=payload.index)
    for r in rule_set.constraints.values():
        if isinstance(r, CHECKED):
            result[r.id] = False
            (check or type(r)._check_violations)(r, payload, result)
    return result


@pytest.fixture(scope="module")
def learnt(spark, penguins):
    return learn_rule_set(spark, penguins, {"species", "island", "sex"}, max_ranges_modifier=0.25)


class TestLearntOnSpark:
    def test_columns_and_rules(self, learnt):
        cols = learnt.columns
        assert cols["year"].dtype is ColumnType.NUMERIC_DISCRETE and cols["species"].dtype is ColumnType.CATEGORICAL
        # a limit of 25 buckets: the bill length and the whole-number flipper length lose their tails,
        # bill depth and body mass need more buckets even then
        assert cols["bill_length_mm"].is_tails_discarded and cols["flipper_length_mm"].is_tails_discarded
        flipper = cols["flipper_length_mm"].splits
        assert flipper[0] == 172 and flipper[-1] == 231 and all(a < b for a, b in zip(flipper, flipper[1:]))
        for name in ("bill_depth_mm", "body_mass_g"):
            assert cols[name].skip_learning and "even after discarding off tails" in cols[name].skip_learning_reason
        names = {r.name for r in learnt.constraints.values()}
        assert names == set(ConstraintName)
        assert len(learnt.get_grouped_band_rules()) == 4 * 2 and len(learnt.get_value_band_rules()) == 2
        assert learnt.get_label_share_rules()[next(iter(learnt.get_constraints_for_column("SPECIES")))].content == {
            "frequency_distribution": {"Adelie": 152, "Chinstrap": 68, "Gentoo": 124}
        }

    def test_document_round_trip_gives_the_same_checks(self, learnt, penguins):
        text = json.dumps(learnt.to_json(), allow_nan=False)
        doc = json.loads(text)
        back = FeatureRuleSet()
        back.from_json(doc)
        assert back.to_json() == doc and back.summary_stats is None
        assert list(back.constraints) == list(learnt.constraints) and list(back.columns) == list(learnt.columns)
        for a, b in zip(learnt.constraints.values(), back.constraints.values()):
            assert type(a) is type(b) and a.kind is b.kind and a.name is b.name and a.columns == b.columns
        assert list(back.two_column_constraints()) == list(learnt.two_column_constraints())

        payload = payload_rows(penguins)
        before, after = run_checks(learnt, payload), run_checks(back, payload)
        pd.testing.assert_frame_equal(before, after)
        pd.testing.assert_frame_equal(before, run_checks(back, payload, check=reference.check))
        odd = before.iloc[len(penguins):]
        assert odd.any(axis=1).all()
        (species,) = [i for i, r in back.get_label_share_rules().items() if r.columns == ["species"]]
        assert odd[species].tolist() == [True, False, False, False, False]

    def test_training_rows_mostly_pass(self, learnt, penguins):
        result = run_checks(learnt, penguins)
        # bands rebuilt from the learnt buckets keep nearly every training row (the narrowed tail
        # buckets of a value band are rebuilt as wide as the narrowest bucket, so a few rows fall out)
        assert result.to_numpy().mean() < 0.05
