"""The Spark rule learner on the local session: typing, skip rules, bucketing, rule-by-rule learning,
progress texts and the constraints document it produces, on the penguins table and on small frames
built for one branch each."""
import datetime
import inspect
import json
import logging
import math
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.learner import (
    ColStatsComputer,
    ConstraintLearner,
    FeatureRuleLearner,
    SingleColCtrLearner,
    TwoColCtrLearner,
)
from orvik_dralk_utils.drift.batch.util.constants import ColumnType, ConstraintName

LOGGER = "orvik_dralk_utils.drift.batch.constraints.learner"
TYPE_ERROR = "Argument '{}' has incorrect type (expected {}, got {})"

PENGUIN_CATEGORICAL = ["island", "sex", "species"]
PENGUIN_FEATURES = ["island", "bill_length_mm", "bill_depth_mm", "flipper_length_mm", "body_mass_g", "sex", "species",
                    "year"]


class Statuses(list):
    """A progress callable that keeps every text, as the learner's callers pass one."""

    def __call__(self, status):
        self.append(status)


def spark_frame(spark, table):
    return spark.createDataFrame(table.astype(object).where(table.notna(), None))


def learn(frame, features, categorical, two_col=True, threshold=0.5, max_distinct=100, modifier=1.0, tail=0.01,
          **kwargs):
    statuses = Statuses()
    learner = FeatureRuleLearner(frame, features, categorical, statuses)
    rule_set = learner.learn_constraints(two_col, threshold, max_distinct, modifier, tail, **kwargs)
    return learner, rule_set, statuses


def rules_by(rule_set, name):
    return [r for r in rule_set.constraints.values() if r.name is name]


def info_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == logging.INFO]


@pytest.fixture(scope="module")
def penguin_frame(spark, penguins):
    return spark_frame(spark, penguins)


@pytest.fixture(scope="module")
def penguin_run(penguin_frame):
    """One full rule-by-rule run on the penguins table, with its log lines."""
    handler = _Collect()
    log = logging.getLogger(LOGGER)
    log.addHandler(handler)
    old = log.level
    log.setLevel(logging.INFO)
    try:
        learner, rule_set, statuses = learn(penguin_frame, PENGUIN_FEATURES, PENGUIN_CATEGORICAL)
    finally:
        log.removeHandler(handler)
        log.setLevel(old)
    return learner, rule_set, statuses, handler.lines


class _Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.lines = []

    def emit(self, record):
        self.lines.append((record.levelno, record.getMessage()))


class TestModule:
    def test_loads_without_spark_and_names_its_logger(self):
        code = (
            "import sys, logging\n"
            "import orvik_dralk_utils.drift.batch.constraints.learner as m\n"
            "assert not any(k.startswith('pyspark') for k in sys.modules), 'spark imported at load'\n"
            f"assert m.logger is logging.getLogger({LOGGER!r})\n"
            "assert not m.logger.handlers and m.logger.level == logging.NOTSET\n"
        )
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
        assert out.returncode == 0, out.stderr

    def test_classes_and_their_texts(self):
        for cls, doc in [
            (ColStatsComputer, "Class to compute column information from training data"),
            (SingleColCtrLearner, "Class to learn single column constraints from training data"),
            (TwoColCtrLearner, "Class to learn two column constraints from training data"),
            (ConstraintLearner, "Class to learn column constraints from training data"),
        ]:
            assert cls.__bases__ == (FeatureRuleLearner,)
            assert cls.__doc__ == f"\n        {doc}\n    "
        assert FeatureRuleLearner.__module__ == LOGGER

    @pytest.mark.parametrize("entry", ["learn_constraints", "learn_constraints_v2"], ids=["rule by rule", "one pass"])
    def test_entry_annotations_and_signature(self, entry):
        expected = {
            "enable_two_col_learner": "bool",
            "categorical_unique_threshold": "float",
            "max_distinct_categories": "int",
            "max_ranges_modifier": "Union[float, dict]",
            "tail_discard_threshold": "float",
        }
        fn = getattr(FeatureRuleLearner, entry)
        assert fn.__annotations__ == expected
        params = inspect.signature(fn).parameters
        assert list(params) == ["self", *expected, "user_overrides"]
        assert {n: p.annotation for n, p in params.items() if n in expected} == expected
        assert params["user_overrides"].default == []
        assert FeatureRuleLearner.__init__.__annotations__ == {"feature_columns": "list", "categorical_columns": "list"}

    def test_each_entry_has_its_own_omitted_overrides(self):
        def omitted(entry):
            return inspect.signature(getattr(FeatureRuleLearner, entry)).parameters["user_overrides"].default

        assert omitted("learn_constraints_v2") is not omitted("learn_constraints")


class TestConstructor:
    def test_sorted_copies_and_numerical_columns(self, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        features, categorical = ["b", "a", "c"], ["c", "z"]
        learner = FeatureRuleLearner("frame", features, categorical, print)
        assert learner.feature_columns == ["a", "b", "c"] and learner.feature_columns is not features
        assert learner.categorical_columns == ["c", "z"] and features == ["b", "a", "c"]
        assert learner.numerical_columns == ["a", "b"]
        assert learner.training_data == "frame" and learner.callback is print
        assert info_lines(caplog) == ["******** Numerical Columns [2]: ['a', 'b'] ********"]

    def test_names_listed_twice_stay_twice(self):
        assert FeatureRuleLearner(None, ["b", "a", "a"], [], None).numerical_columns == ["a", "a", "b"]

    @pytest.mark.parametrize("bad", [("a",), None, type("Names", (list,), {})(["a"])], ids=["tuple", "None", "list subclass"])
    @pytest.mark.parametrize("position", [1, 2], ids=["feature columns", "categorical columns"])
    @pytest.mark.parametrize(
        "cls, extra",
        [(FeatureRuleLearner, 0), (ColStatsComputer, 2), (SingleColCtrLearner, 1), (TwoColCtrLearner, 1)],
        ids=["learner", "column stats step", "single column step", "two column step"],
    )
    def test_column_lists_must_be_exactly_lists(self, cls, extra, position, bad):
        # The step classes take (ctrset, training_data[, summary_df]) in front of the two lists.
        args = [None] * extra + [None, ["a"], ["a"], None]
        args[extra + position] = bad
        name = ["feature_columns", "categorical_columns"][position - 1]
        with pytest.raises(TypeError, match=None) as err:
            cls(*args)
        assert str(err.value) == TYPE_ERROR.format(name, "list", type(bad).__name__)


class TestOptions:
    @pytest.mark.parametrize(
        "value, given",
        [(True, "bool"), (10.0, "float"), (None, "NoneType"), (np.int64(10), "numpy.int64")],
        ids=["bool", "float", "None", "numpy int64"],
    )
    def test_max_distinct_categories_is_exactly_an_integer(self, value, given):
        # Nothing runs before the checks, so a learner whose frame is no frame at all is enough.
        learner = FeatureRuleLearner(object(), ["a"], [], None)
        with pytest.raises(TypeError) as err:
            learner.learn_constraints(True, 0.5, value, 1.0, 0.01)
        assert str(err.value) == TYPE_ERROR.format("max_distinct_categories", "int", given)
        assert not hasattr(learner, "summary_df")

    @pytest.mark.parametrize(
        "threshold, max_distinct, message",
        [
            (0, 10, "categorical_unique_threshold must be between 0 and 1"),
            (1, 10, "categorical_unique_threshold must be between 0 and 1"),
            (0.5, 0, "max_distinct_categories must be greater than 0"),
        ],
        ids=["category share of zero", "category share of one", "no categories allowed"],
    )
    def test_out_of_range_options_with_a_categorical_column(self, spark, threshold, max_distinct, message):
        frame = spark.createDataFrame([("a", 1.0), ("b", 2.0)], "c string, x double")
        with pytest.raises(ValueError, match=f"^{message}$"):
            learn(frame, ["c", "x"], ["c"], threshold=threshold, max_distinct=max_distinct)

    def test_out_of_range_options_pass_without_a_categorical_side(self, spark):
        rows = [(float(i % 97),) for i in range(400)]
        frame = spark.createDataFrame(rows, "x double")
        _, rule_set, _ = learn(frame, ["x"], [], threshold=1, max_distinct=0)
        assert rule_set.columns["x"].dtype is ColumnType.NUMERIC_CONTINUOUS
        assert rule_set.user_inputs["categorical_unique_threshold"] == 1.0
        assert type(rule_set.user_inputs["categorical_unique_threshold"]) is float


class TestPenguins:
    """The penguins table: three declared categories, a discrete year and four continuous columns."""

    def test_document_reads_back(self, penguin_run):
        _, rule_set, _, _ = penguin_run
        document = json.loads(json.dumps(rule_set.to_json()))
        restored = FeatureRuleSet()
        restored.from_json(document)
        assert list(restored.columns) == list(rule_set.columns)
        assert [c.dtype for c in restored.columns.values()] == [c.dtype for c in rule_set.columns.values()]
        assert list(restored.constraints) == list(rule_set.constraints)
        assert [r.to_json() for r in restored.constraints.values()] == document["constraints"]
        assert restored.user_inputs == {
            "enable_two_col_learner": True,
            "categorical_unique_threshold": 0.5,
            "max_distinct_categories": 100,
            "max_ranges_modifier": 1.0,
            "tail_discard_threshold": 0.01,
            "user_overrides": [],
        }

    def test_columns_rules_and_bucket_columns(self, penguin_run):
        learner, rule_set, _, _ = penguin_run
        assert list(rule_set.columns) == sorted(PENGUIN_FEATURES)
        types = {n: c.dtype for n, c in rule_set.columns.items()}
        assert types["year"] is ColumnType.NUMERIC_DISCRETE and types["island"] is ColumnType.CATEGORICAL
        continuous = sorted(n for n, t in types.items() if t is ColumnType.NUMERIC_CONTINUOUS)
        assert continuous == ["bill_depth_mm", "bill_length_mm", "body_mass_g", "flipper_length_mm"]
        assert [c for c in learner.training_data.columns if c.endswith("_buckets")] == [f"{n}_buckets" for n in continuous]
        assert [r.columns for r in rules_by(rule_set, ConstraintName.LABEL_SHARE_RULE)] == [
            ["island"], ["sex"], ["species"], ["year"]]
        assert [r.columns for r in rules_by(rule_set, ConstraintName.VALUE_BAND_RULE)] == [[n] for n in continuous]
        grouped = [tuple(r.columns) for r in rules_by(rule_set, ConstraintName.GROUPED_BAND_RULE)]
        assert grouped == [(s, t) for s in ["island", "sex", "species", "year"] for t in continuous]
        species = rule_set.constraints[rules_by(rule_set, ConstraintName.LABEL_SHARE_RULE)[2].id]
        assert species.content["frequency_distribution"] == {"Adelie": 152, "Chinstrap": 68, "Gentoo": 124}
        assert learner.summary_df is rule_set.summary_stats
        assert list(learner.summary_df.columns) == ["bill_depth_mm", "bill_length_mm", "body_mass_g",
                                                    "flipper_length_mm", "year"]

    def test_statuses_in_order(self, penguin_run):
        _, _, statuses, _ = penguin_run
        assert statuses == [
            "Data Drift: Summary Stats Calculated",
            *[f"Computing stats for column: {n}" for n in sorted(PENGUIN_FEATURES)],
            "Data Drift: Column Stats calculated.",
            "Data Drift: (4/4) LabelShareRule columns processed",
            "Data Drift: (4/4) ValueBandRule columns processed",
            "Data Drift: (5/16) GroupedBandRule columns processed",
            "Data Drift: (10/16) GroupedBandRule columns processed",
            "Data Drift: (15/16) GroupedBandRule columns processed",
            "Data Drift: (16/16) GroupedBandRule columns processed",
            "Data Drift: (5/6) PairCooccurrenceRule columns processed",
            "Data Drift: (6/6) PairCooccurrenceRule columns processed",
        ]

    def test_log_lines(self, penguin_run):
        _, rule_set, _, lines = penguin_run
        assert {level for level, _ in lines} == {logging.INFO}
        texts = [t for _, t in lines]
        summary = json.loads(texts[1])
        assert summary["index"][-5:] == ["width", "iqr", "bin_width", "bins", "expected"]
        assert summary["index"][8:10] == ["1%", "99%"]
        assert texts[2:4] == ["[SPARK-OP] Counting rows in training data.", "[SPARK-OP] 344 rows in training data."]
        assert texts[4] == "[SPARK-OP] Calculating approx distinct count in feature columns."
        assert texts[5].startswith("[SPARK-OP] Calculated approx distinct count in feature columns. {'bill_depth_mm': ")
        assert texts[6] == "Adding bucketed columns to training data"
        assert texts[7] == " - Added column bill_depth_mm buckets transformation."
        assert texts.index("(#/total) : Column,Constraint,Time(ms)") == 11
        line = texts[12].split(",")
        assert line[0] == "(1/4) : island" and line[1] == "label_share_rule" and float(line[2]) >= 0
        pairs = "[('island', 'sex'), ('island', 'species'), ('island', 'year'), ('sex', 'species'), ('sex', 'year'), ('species', 'year')]"
        assert texts.count(f"******** CatCat Distribution Columns [6]: {pairs} ********") == 2
        assert texts[-1].startswith("(6/6) : species,year,pair_cooccurrence_rule,")

    def test_second_call_buckets_the_given_frame_again(self, penguin_run, penguin_frame):
        learner, first, _, _ = penguin_run
        again = learner.learn_constraints(True, 0.5, 100, 1.0, 0.01)
        assert again is not first and learner.constraint_set is again
        assert [r.to_json() for r in again.constraints.values()] == [r.to_json() for r in first.constraints.values()]
        assert len([c for c in learner.training_data.columns if c.endswith("_buckets")]) == 4
        assert set(learner.training_data.columns) - set(penguin_frame.columns) == {
            "bill_depth_mm_buckets", "bill_length_mm_buckets", "body_mass_g_buckets", "flipper_length_mm_buckets"}


def branch_table(n=400, seed=7):
    """Columns built for one branch each: a real and an integer continuous column, a sparse one, a
    discrete one, a few categories and one category per row."""
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "real": rng.normal(50.0, 10.0, n),
        "whole": rng.integers(0, 1000, n),
        "flat": np.where(np.arange(n) % 8 == 0, rng.normal(5.0, 1.0, n), 0.0),
        "level": rng.integers(1, 4, n),
        "colour": rng.choice(["red", "green", "blue"], n),
        "size": rng.choice(["S", "M", "L", "XL"], n),
        "ident": [f"id{i}" for i in range(n)],
    })


@pytest.fixture(scope="module")
def branches(spark):
    return spark_frame(spark, branch_table())


class TestBranches:
    def test_column_kinds_and_skips(self, branches, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        features = ["real", "whole", "flat", "level", "colour", "size", "ident"]
        learner, rule_set, _ = learn(branches, features, ["colour", "size", "ident"], two_col=False,
                                     threshold=0.05, max_distinct=40)
        cols = rule_set.columns
        assert cols["real"].dtype is ColumnType.NUMERIC_CONTINUOUS and cols["real"].is_integer is False
        assert cols["whole"].dtype is ColumnType.NUMERIC_CONTINUOUS and cols["whole"].is_integer is True
        assert cols["level"].dtype is ColumnType.NUMERIC_DISCRETE
        assert cols["flat"].sparse is True and cols["flat"].skip_learning is True
        reason = ("The number of unique values[{}] is too high for total count [400]. Try to reduce the number of "
                  "unique values in the column or increase the categorical_unique_threshold [0.05].")
        ident = cols["ident"]
        assert ident.skip_learning is True
        assert ident.skip_learning_reason == reason.format(ident.approx_count_distinct)
        assert f"ident: {ident.skip_learning_reason}" in info_lines(caplog)
        assert ident.count == 400 and not hasattr(ident, "value_counts")
        # no bucket column for the sparse, discrete and skipped columns
        assert [c for c in learner.training_data.columns if c.endswith("_buckets")] == ["real_buckets", "whole_buckets"]
        assert [r.columns[0] for r in rules_by(rule_set, ConstraintName.LABEL_SHARE_RULE)] == ["colour", "level", "size"]
        bands = rules_by(rule_set, ConstraintName.VALUE_BAND_RULE)
        assert [r.columns[0] for r in bands] == ["real", "whole"]
        assert all(type(k) is int for k in bands[1].content["ranges"])
        assert all(type(k) is float for k in bands[0].content["ranges"])
        assert sum(bands[0].content["ranges"].values()) == 400

    def test_count_rule_reason(self, branches):
        _, rule_set, _ = learn(branches, ["size", "real"], ["size"], two_col=False, max_distinct=3)
        assert rule_set.columns["size"].skip_learning_reason == (
            "The number of unique values[4] is too high. Try to reduce the number of unique values in the column "
            "or increase the max_distinct_categories [3].")
        assert rules_by(rule_set, ConstraintName.LABEL_SHARE_RULE) == []

    def test_pair_filter_and_progress(self, branches, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        _, rule_set, statuses = learn(branches, ["colour", "size", "level", "real"], ["colour", "size"],
                                      max_distinct=12)
        lines = info_lines(caplog)
        # colour x size = 12 passes, colour x level = 9 passes, level x size = 12 passes
        assert "******** CatCat Distribution Columns [3]: [('colour', 'level'), ('colour', 'size'), ('level', 'size')] ********" in lines
        grouped = rules_by(rule_set, ConstraintName.GROUPED_BAND_RULE)
        assert [r.columns for r in grouped] == [["colour", "real"], ["level", "real"], ["size", "real"]]
        assert statuses[-2:] == ["Data Drift: (3/3) GroupedBandRule columns processed",
                                 "Data Drift: (3/3) PairCooccurrenceRule columns processed"]
        caplog.clear()
        _, _, statuses = learn(branches, ["colour", "size", "level"], ["colour", "size"], max_distinct=11)
        skipped = [l for l in info_lines(caplog) if l.startswith("Skipping combination")]
        assert skipped == [
            "Skipping combination '('colour', 'size')' from constraint learning process as it has 12 unique values.",
            "Skipping combination '('level', 'size')' from constraint learning process as it has 12 unique values.",
        ]
        assert statuses[-1] == "Data Drift: (1/1) PairCooccurrenceRule columns processed"
        assert "Data Drift: (0/0) GroupedBandRule columns processed" in statuses

    def test_user_overrides(self, branches, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        overrides = [
            {"columns": ["colour"], "learn_distribution_constraint": False, "learn_range_constraint": True},
            {"columns": ["real"], "learn_distribution_constraint": True, "learn_range_constraint": False},
            {"columns": ["colour", "real"], "learn_distribution_constraint": True, "learn_range_constraint": False},
        ]
        _, rule_set, _ = learn(branches, ["colour", "size", "real"], ["colour", "size"], user_overrides=overrides)
        learnt = [(r.name, r.columns) for r in rule_set.constraints.values()]
        assert learnt[:2] == [(ConstraintName.LABEL_SHARE_RULE, ["size"]), (ConstraintName.GROUPED_BAND_RULE, ["size", "real"])]
        assert all(name is ConstraintName.PAIR_COOCCURRENCE_RULE for name, _ in learnt[2:])
        assert rule_set.user_inputs["user_overrides"] is overrides
        lines = info_lines(caplog)
        # turned-down rules still have their progress lines
        assert any(l.startswith("(1/2) : colour,label_share_rule,") for l in lines)
        assert any(l.startswith("(1/1) : real,value_band_rule,") for l in lines)
        assert any(l.startswith("(1/2) : colour,real,grouped_band_rule,") for l in lines)

    def test_omitted_overrides_are_one_shared_list(self, branches):
        _, first, _ = learn(branches, ["colour"], ["colour"], two_col=False)
        _, second, _ = learn(branches, ["colour"], ["colour"], two_col=None)
        assert first.user_inputs["user_overrides"] is second.user_inputs["user_overrides"] == []
        assert second.user_inputs["enable_two_col_learner"] is None

    def test_five_items_send_their_status_twice(self, spark):
        table = pd.DataFrame({f"c{i}": ["a", "b"] * 20 for i in range(5)})
        _, rule_set, statuses = learn(spark_frame(spark, table), list(table.columns), list(table.columns),
                                      two_col=False)
        assert statuses[-3:] == ["Data Drift: (5/5) LabelShareRule columns processed"] * 2 + [
            "Data Drift: (0/0) ValueBandRule columns processed"]
        assert len(rule_set.constraints) == 5


class TestColumnNames:
    def test_dots_and_blanks_address_their_own_columns(self, spark):
        table = branch_table(300)[["real", "whole", "colour"]]
        plain = spark_frame(spark, table)
        renamed = spark_frame(spark, table.rename(columns={"real": "real.value", "whole": "whole count",
                                                          "colour": "colour.name"}))
        _, a, _ = learn(plain, ["real", "whole", "colour"], ["colour"])
        _, b, _ = learn(renamed, ["real.value", "whole count", "colour.name"], ["colour.name"])
        assert [r.content.get("ranges", r.content.get("frequency_distribution")) for r in a.constraints.values()] == [
            r.content.get("ranges", r.content.get("frequency_distribution")) for r in b.constraints.values()]
        assert [r.columns for r in b.constraints.values()] == [
            ["colour.name"], ["real.value"], ["whole count"], ["colour.name", "real.value"], ["colour.name", "whole count"]]
        assert list(b.summary_stats.columns) == ["real.value", "whole count"]
        assert (a.summary_stats.to_numpy() == b.summary_stats.to_numpy()).all()


class TestSummaryTable:
    def compute(self, frame, numerical, tail=0.01):
        learner = FeatureRuleLearner(frame, numerical, [], None)
        return learner._FeatureRuleLearner__compute_summary_df(tail)

    def test_derived_rows(self, spark):
        # count 27, min 0, max 3, quartiles 0 and 3; count 8 only in the second column
        first = [0.0] * 10 + [1.0] * 4 + [3.0] * 13
        second = [0.0, 4.0, 4.0, 5.0, 6.0, 7.0, 7.0, 12.0] + [None] * 19
        frame = spark.createDataFrame(list(zip(first, second)), "a double, b double")
        table = self.compute(frame, ["a", "b"])
        assert table.index.name == "summary"
        assert list(table.index) == ["count", "mean", "stddev", "min", "25%", "50%", "75%", "max", "1%", "99%",
                                     "width", "iqr", "bin_width", "bins", "expected"]
        assert (table.dtypes == np.float64).all()
        assert table["a"][["width", "iqr", "bin_width", "bins", "expected"]].tolist() == [3.0, 3.0, 2 * 3 / 3 / 3, 4.5, 1.0]
        assert table["b"][["count", "width", "iqr", "bin_width", "bins", "expected"]].tolist() == [8.0, 12.0, 3.0, 1.0, 12.0, 0.0]

    def test_power_is_a_real_power(self, spark):
        frame = spark.createDataFrame([(float(i % 2) * 3,) for i in range(64)], "a double")
        table = self.compute(frame, ["a"])
        assert table["a"]["bin_width"] == 2 * 3.0 / 3.9999999999999996 / 3

    def test_missing_and_flat_columns_give_nan_and_infinity(self, spark):
        frame = spark.createDataFrame([(None, 1.0, 2.0)] * 3 + [(None, 1.0, 5.0)], "gone double, one double, step double")
        table = self.compute(frame, ["gone", "one", "step"])
        assert table["gone"]["count"] == 0 and table["gone"][["mean", "width", "bins", "expected"]].isna().all()
        assert math.isnan(table["one"]["bins"]) and math.isnan(table["one"]["expected"])
        assert table["step"]["bin_width"] == 0 and table["step"]["bins"] == math.inf and table["step"]["expected"] == 0

    def test_no_numerical_column_touches_nothing(self):
        table = self.compute(object(), [])
        assert table.empty and list(table.columns) == []

    def test_text_column_not_declared_categorical(self, spark):
        frame = spark.createDataFrame([("a",), ("b",)], "t string")
        with pytest.raises(ValueError, match="^Feature column 't' is of Spark type string, not a number type"):
            self.compute(frame, ["t"])


ENTRIES = ["learn_constraints", "learn_constraints_v2"]


class TestBadData:
    @pytest.mark.parametrize("entry", ENTRIES)
    @pytest.mark.parametrize(
        "schema, categorical",
        [("c string, x double", ["c"]), ("c string", ["c"]), ("x double", [])],
        ids=["both sides", "categorical only", "numeric only"],
    )
    def test_empty_frame_is_refused_as_empty(self, spark, entry, schema, categorical):
        frame = spark.createDataFrame([], schema)
        learner = FeatureRuleLearner(frame, frame.columns, categorical, Statuses())
        # An arithmetic error, as typing the first column of no rows meets one; callers catch ArithmeticError.
        with pytest.raises(ArithmeticError, match="^The training data has no rows: there is nothing to learn from\\.$"):
            getattr(learner, entry)(True, 0.5, 10, 1.0, 0.01)
        assert not learner.constraint_set.columns

    @pytest.mark.parametrize("entry", ENTRIES)
    @pytest.mark.parametrize(
        "schema, value, type_text",
        [("t string", "12", "string"), ("t boolean", True, "boolean"), ("t date", datetime.date(2020, 1, 2), "date")],
        ids=["numbers as text", "truth values", "dates"],
    )
    def test_feature_column_of_no_number_type_must_be_listed_as_categorical(self, spark, entry, schema, value,
                                                                             type_text):
        """Refused by its name before any Spark job reads a row (every read of `y` is counted)."""
        from pyspark.sql import functions as F

        reads = spark.sparkContext.accumulator(0)

        def counted(v):
            reads.add(1)
            return v

        frame = spark.createDataFrame([(value, float(i)) for i in range(40)], f"{schema}, y double")
        frame = frame.withColumn("y", F.udf(counted, "double").asNondeterministic()(F.col("y")))
        learner = FeatureRuleLearner(frame, ["t", "y"], [], Statuses())
        message = (f"Feature column 't' is of Spark type {type_text}, not a number type, and is not listed in "
                   "categorical_columns: list it there to learn it as categories, or convert it to numbers.")
        with pytest.raises(ValueError) as raised:
            getattr(learner, entry)(True, 0.5, 10, 1.0, 0.01)
        assert str(raised.value) == message
        assert reads.value == 0
        # Listed as categorical, the same column is learnt.
        rule_set = getattr(FeatureRuleLearner(frame, ["t", "y"], ["t"], Statuses()), entry)(True, 0.5, 10, 1.0, 0.01)
        assert rule_set.columns["t"].dtype is ColumnType.CATEGORICAL and rule_set.columns["t"].skip_learning is False

    def test_callable_that_is_none(self, branches):
        # Refused before the summary's Spark job, rather than by the first call after it.
        learner = FeatureRuleLearner(branches, ["real"], [], None)
        with pytest.raises(TypeError, match=r"^Argument 'callback' has incorrect type \(expected a callable, got NoneType\)$"):
            learner.learn_constraints(True, 0.5, 10, 1.0, 0.01)
        assert not hasattr(learner, "summary_df") and not hasattr(learner, "constraint_set")



NO_VALUES_REASON = "The column has no values in the training data: every value is missing."
INFINITE_REASON = "The column holds infinite values (inf or -inf) in the training data: its buckets need finite bounds."


def every_value(missing):
    return lambda rng, n: [missing] * n


def reals_with(*infinities):
    """Ordinary reals, enough of them distinct for a continuous column, with the given values every tenth row."""
    def values(rng, n):
        x = rng.normal(50.0, 10.0, n)
        for offset, value in enumerate(infinities):
            x[offset::10] = value
        return x.tolist()
    return values


def few_values_with(*infinities):
    """Three values, few enough for a discrete column, with the given values every tenth row."""
    def values(rng, n):
        x = rng.choice([1.0, 2.0, 3.0], n)
        for offset, value in enumerate(infinities):
            x[offset::10] = value
        return x.tolist()
    return values


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize(
    "x_type, values, listed, kind, reason, count",
    [
        ("double", every_value(np.nan), False, ColumnType.NUMERIC_DISCRETE, NO_VALUES_REASON, 0),
        ("double", every_value(None), False, ColumnType.NUMERIC_DISCRETE, NO_VALUES_REASON, 0),
        ("bigint", every_value(None), False, ColumnType.NUMERIC_DISCRETE, NO_VALUES_REASON, 0),
        ("double", every_value(np.nan), True, ColumnType.CATEGORICAL, NO_VALUES_REASON, 0),
        ("string", every_value(None), True, ColumnType.CATEGORICAL, NO_VALUES_REASON, 0),
        ("double", reals_with(np.inf), False, ColumnType.NUMERIC_CONTINUOUS, INFINITE_REASON, 300),
        ("double", reals_with(-np.inf), False, ColumnType.NUMERIC_CONTINUOUS, INFINITE_REASON, 300),
        ("float", reals_with(np.inf, -np.inf), False, ColumnType.NUMERIC_CONTINUOUS, INFINITE_REASON, 300),
        ("double", few_values_with(np.inf, -np.inf), False, ColumnType.NUMERIC_DISCRETE, None, 300),
        ("double", few_values_with(np.inf, -np.inf), True, ColumnType.CATEGORICAL, None, 300),
    ],
    ids=["NaN in a double column", "null in a double column", "null in a whole-number column",
         "NaN in a double column listed as categorical", "null in a text column listed as categorical",
         "inf among reals", "-inf among reals", "inf and -inf among reals in a float column",
         "inf and -inf in a discrete double column: learnt", "inf and -inf in a double column listed as categorical: learnt"],
)
def test_a_column_it_cannot_bucket_or_count_gets_no_rule(spark, caplog, entry, x_type, values, listed, kind, reason,
                                                         count):
    """A rule learnt from no values would flag every row of every payload, training's own included; buckets
    need finite bounds. A column learnt as categories (reason None) has no buckets: its infinities are values
    like any other."""
    caplog.set_level(logging.INFO, logger=LOGGER)
    rng = np.random.default_rng(11)
    n = 300
    table = pd.DataFrame({"g": rng.choice(["a", "b"], n), "x": pd.Series(values(rng, n), dtype=object),
                          "z": rng.normal(size=n)})
    frame = spark.createDataFrame(table, f"g string, x {x_type}, z double")
    learner = FeatureRuleLearner(frame, ["g", "x", "z"], ["g", "x"] if listed else ["g"], Statuses())
    rule_set = getattr(learner, entry)(True, 0.5, 100, 1.0, 0.01)
    x = rule_set.columns["x"]
    assert x.dtype is kind
    if count == 0:
        assert x.approx_count_distinct == 1
    document = x.to_json()
    assert document["count"] == count
    if reason is None:
        assert document["skip_learning"] is False and not any(line.startswith("x: ") for line in info_lines(caplog))
        shares = [r for r in rules_by(rule_set, ConstraintName.LABEL_SHARE_RULE) if r.columns == ["x"]]
        assert {"inf", "-inf"} <= set(shares[0].content["frequency_distribution"])
    else:
        assert document["skip_learning"] is True and document["skip_learning_reason"] == reason
        assert f"x: {reason}" in info_lines(caplog)
        assert not any("x" in r.columns for r in rule_set.constraints.values())
    assert "x_buckets" not in learner.training_data.columns
    # The other columns are learnt as before, pairs included.
    learnt = {tuple(r.columns) for r in rule_set.constraints.values()}
    assert {("g",), ("z",), ("g", "z")} <= learnt


@pytest.fixture(scope="module")
def wide_whole_numbers(spark):
    """A whole-number column at 20,000 rows: its buckets (range over the learner's bucket width, well below
    one) outnumber its distinct values, about 76."""
    rng = np.random.default_rng(3)
    n = 20_000
    table = pd.DataFrame({"score": np.round(rng.normal(440, 10, n)).astype(int), "g": rng.choice(["a", "b"], n)})
    return spark.createDataFrame(table)


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize(
    "modifier, learnt, tails_discarded",
    [(1.0, False, False), (2.0, True, True), (10.0, True, False)],
    ids=["default limit: skipped", "twice the limit: learnt between the tails", "ten times: learnt whole"],
)
def test_whole_number_column_is_learnt_once_the_modifier_lets_its_buckets_fit(
    wide_whole_numbers, entry, modifier, learnt, tails_discarded
):
    learner = FeatureRuleLearner(wide_whole_numbers, ["score", "g"], ["g"], Statuses())
    rule_set = getattr(learner, entry)(True, 0.5, 100, modifier, 0.01)
    score = rule_set.columns["score"]
    assert score.approx_count_distinct < 100
    assert score.skip_learning is not learnt and score.is_tails_discarded is tails_discarded
    bands = [r for r in rules_by(rule_set, ConstraintName.VALUE_BAND_RULE) if r.columns == ["score"]]
    assert len(bands) == int(learnt)
    if not learnt:
        assert score.skip_learning_reason.startswith("Total bins[")
        assert "] are more than the specified limit[100] even after discarding off tails." in score.skip_learning_reason
    else:
        assert sum(bands[0].content["ranges"].values()) == 20_000


def missing_table(n=300, seed=5):
    """Missing values as pandas holds them: NaN in a continuous, a discrete and an all-missing float column and
    in a float column declared categorical; None in a text column."""
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({
        "real": rng.normal(50.0, 10.0, n),
        "level": rng.integers(1, 5, n).astype(float),
        "code": rng.integers(0, 3, n).astype(float),
        "blank": np.full(n, np.nan),
        "colour": rng.choice(["red", "green", "blue"], n).astype(object),
    })
    for name, every in [("real", 7), ("level", 5), ("code", 9), ("colour", 11)]:
        table.loc[table.index % every == 1, name] = None
    return table


MISSING_SCHEMA = "real double, level double, code double, blank double, colour string"
MISSING_CATEGORICAL = ["code", "colour"]


@pytest.fixture(scope="module")
def missing_frames(spark):
    """The same rows twice: as Spark takes the pandas frame (NaN in the float columns) and with null there."""
    table = missing_table()
    with_nan = spark.createDataFrame(table, MISSING_SCHEMA)
    with_null = spark.createDataFrame(table.astype(object).where(table.notna(), None), MISSING_SCHEMA)
    return with_nan, with_null


def learnt_document(rule_set):
    """The rule set's document as text (NaN statistics compare equal as text), without the set's own new id."""
    document = rule_set.to_json()
    del document["id"]
    return json.dumps(document)


@pytest.mark.parametrize("entry", ENTRIES)
def test_nan_is_learnt_as_missing_like_null(missing_frames, entry):
    with_nan, with_null = missing_frames
    assert with_nan.where("isnan(real)").count() == 43
    features = with_nan.columns
    reference = FeatureRuleLearner(with_null, features, MISSING_CATEGORICAL, Statuses())
    expected = learnt_document(getattr(reference, entry)(True, 0.5, 100, 1.0, 0.01))
    learner = FeatureRuleLearner(with_nan, features, MISSING_CATEGORICAL, Statuses())
    for _ in range(2):  # a second call learns from the frame it was given again
        rule_set = getattr(learner, entry)(True, 0.5, 100, 1.0, 0.01)
        assert learnt_document(rule_set) == expected
        pd.testing.assert_frame_equal(learner.summary_df, reference.summary_df)
    assert learner.training_data.columns == features + ["real_buckets"]
    assert {r.name for r in rule_set.constraints.values()} >= {
        ConstraintName.VALUE_BAND_RULE, ConstraintName.LABEL_SHARE_RULE, ConstraintName.GROUPED_BAND_RULE}

class TestGroupedBandTails:
    """A column whose tails were cut off keeps its outer buckets where no tail lies beyond them."""

    def learn_rule(self, spark, rows, target):
        frame = spark.createDataFrame(rows, "s string, t_buckets double")
        source = DataColumn("s", ColumnType.CATEGORICAL)
        source.value_counts = pd.Series({"a": len(rows)})
        source.count = len(rows)
        rule = GroupedBandRule()
        rule.learn_constraints(source_column=source, target_column=target, training_data=frame, total_rows=None)
        return rule.content["ranges"]["a"]

    @staticmethod
    def target(splits, minimum, maximum, lower, upper):
        column = DataColumn("t", ColumnType.NUMERIC_CONTINUOUS)
        column.splits, column.is_tails_discarded = splits, True
        column.min, column.max = minimum, maximum
        column.tail_thresholds = {"1%": lower, "99%": upper}
        return column

    def test_lower_tail_statistic_equal_to_the_minimum(self, spark):
        # lower tail statistic 0 = min: no tail bucket in front; 9.5 .. 10 is the upper tail bucket
        target = self.target([0.0, 1.0, 2.0, 3.0, 9.0, 10.0], 0.0, 10.0, 0.0, 9.0)
        rows = [("a", 0.0)] * 40 + [("a", 1.0)] * 40 + [("a", 2.0)] * 40 + [("a", 4.0)] * 2
        assert self.learn_rule(spark, rows, target) == [{"min": 0.0, "max": 3.0, "count": 120}]

    def test_both_tails_present(self, spark):
        target = self.target([-5.0, 0.0, 1.0, 2.0, 3.0, 9.0], -5.0, 9.0, 0.0, 3.0)
        rows = [("a", 0.0)] * 3 + [("a", 1.0)] * 40 + [("a", 2.0)] * 40 + [("a", 3.0)] * 40 + [("a", 4.0)] * 3
        assert self.learn_rule(spark, rows, target) == [{"min": 0.0, "max": 3.0, "count": 120}]

    def test_upper_tail_statistic_equal_to_the_maximum(self, spark):
        target = self.target([-5.0, 0.0, 1.0, 2.0, 3.0], -5.0, 3.0, 0.0, 3.0)
        rows = [("a", 0.0)] * 3 + [("a", 1.0)] * 40 + [("a", 2.0)] * 40 + [("a", 3.0)] * 40
        assert self.learn_rule(spark, rows, target) == [{"min": 0.0, "max": 3.0, "count": 120}]

    def test_learnt_on_breast_cancer(self, spark):
        """'concavity error' has its lower tail statistic at its minimum 0: the lowest bucket holds real
        rows and must stay, so the rule flags about as few training rows as the value-band rule."""
        from sklearn.datasets import load_breast_cancer

        table = load_breast_cancer(as_frame=True).frame
        table["target"] = table["target"].map({0: "malignant", 1: "benign"})
        frame = spark.createDataFrame(table[["concavity error", "target"]])
        _, rule_set, _ = learn(frame, ["concavity error", "target"], ["target"])
        column = rule_set.columns["concavity error"]
        assert column.is_tails_discarded is True and column.min == list(column.tail_thresholds.values())[0] == 0
        flagged = {}
        for rule in rule_set.constraints.values():
            if rule.name in (ConstraintName.VALUE_BAND_RULE, ConstraintName.GROUPED_BAND_RULE):
                result = pd.DataFrame({rule.id: False}, index=table.index)
                rule._check_violations(table, result)
                flagged[rule.name] = result[rule.id].mean()
        grouped = rules_by(rule_set, ConstraintName.GROUPED_BAND_RULE)[0]
        assert grouped.content["ranges"]["benign"][0]["min"] == 0.0
        assert flagged[ConstraintName.GROUPED_BAND_RULE] < 0.02


REPEAT_FEATURES = ["c", "x"]


def rule_documents(rule_set):
    return json.loads(json.dumps(rule_set.to_json()))["constraints"]


@pytest.fixture(scope="module")
def repeat_frame(spark):
    return spark.createDataFrame([("ab"[i % 2], float(i)) for i in range(40)], "c string, x double")


@pytest.fixture(scope="module")
def fresh_documents(repeat_frame):
    """The rules of each entry called once on a new learner."""
    return {entry: rule_documents(getattr(FeatureRuleLearner(repeat_frame, REPEAT_FEATURES, ["c"], Statuses()), entry)(
        True, 0.5, 10, 1.0, 0.01)) for entry in ENTRIES}


@pytest.mark.parametrize("first", ENTRIES)
@pytest.mark.parametrize("second", ENTRIES)
def test_a_learner_called_again_gives_the_rules_of_a_new_one(repeat_frame, fresh_documents, first, second):
    learner = FeatureRuleLearner(repeat_frame, REPEAT_FEATURES, ["c"], Statuses())
    for entry in (first, second):
        assert rule_documents(getattr(learner, entry)(True, 0.5, 10, 1.0, 0.01)) == fresh_documents[entry]
    assert learner.feature_columns == REPEAT_FEATURES and learner.categorical_columns == ["c"]


@pytest.mark.parametrize("module", ["learner", "joint_rule_miner"])
def test_stubs_carry_the_live_docstrings(module):
    """An editor shows the stub's words; they must be the ones help() shows."""
    import ast
    import importlib
    import pathlib

    live = importlib.import_module(f"orvik_dralk_utils.drift.batch.constraints.{module}")
    tree = ast.parse(pathlib.Path(live.__file__).with_name(f"{module}.pyi").read_text())

    def words(text):
        return " ".join(inspect.cleandoc(text or "").split())

    for node in (n for n in tree.body if isinstance(n, ast.ClassDef)):
        cls = getattr(live, node.name)
        assert words(ast.get_docstring(node)) == words(cls.__doc__), node.name
        for f in (n for n in node.body if isinstance(n, ast.FunctionDef)):
            assert words(ast.get_docstring(f)) == words(inspect.getdoc(getattr(cls, f.name))), f"{node.name}.{f.name}"
