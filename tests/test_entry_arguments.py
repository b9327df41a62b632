"""Arguments of the wrong shape, frames of the wrong kind, and missing or repeated columns at the entries
that learn rules or train and score the sentinel (the service rules and their rule manager, the batch
learner with its column statistics step, the joint miner, the sentinel and its builder): each is refused
before any work, with the error type callers catch and a text naming the argument or column and the fix."""
import dataclasses
from collections import OrderedDict
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

import service.core.constraints.manager as manager_module
from orvik_dralk_utils.drift.batch.constraints.joint_rule_miner import JointRuleMiner
from orvik_dralk_utils.drift.batch.constraints.learner import ColStatsComputer, FeatureRuleLearner
from orvik_dralk_utils.drift.sentinel_builder import SentinelBuilder
from service.core.constraints.column import DataColumn
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule
from service.core.constraints.manager import FeatureRuleMgr
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from service.core.constraints.value_spread_rule import ValueSpreadRule
from service.core.entity.accuracy_sentinel import AccuracySentinel

TABLE = pd.DataFrame({"price": [1.0, 2.5, 3.0, 4.5], "age": [30, 41, 52, 63], "town": ["a", "b", "a", "b"]})
HELD = "it holds 'price', 'age', 'town'. Check the name's spelling and letter case."


def manager(features=("price", "age", "town"), categorical=("town",), threshold=0.8):
    def call(table, frame):
        return FeatureRuleMgr().learn_constraints(
            table, list(features) if isinstance(features, tuple) else features,
            list(categorical) if isinstance(categorical, tuple) else categorical,
            categorical_unique_threshold=threshold)
    return call


class NoWork:
    """Stands for what each entry would start its work with: reached, it fails the test."""

    def __getattr__(self, name):
        raise AssertionError(f"work started ({name}) before the arguments were checked")


def learner(entry="learn_constraints", features=("price", "age", "town"), categorical=("town",), **options):
    """The learner on `frame` (NoWork for option rows, which need no frame), its options changed."""
    args = {"enable_two_col_learner": True, "categorical_unique_threshold": 0.5, "max_distinct_categories": 10,
            "max_ranges_modifier": 1.0, "tail_discard_threshold": 0.01, **options}

    def call(table, frame):
        built = FeatureRuleLearner(frame, list(features), list(categorical), NoWork())
        try:
            return getattr(built, entry)(**args)
        finally:
            # Nothing of a learning call was set.
            assert not hasattr(built, "summary_df") and not hasattr(built, "constraint_set")
    return call


def column_statistics(**options):
    args = {"total_rows": 4, "categorical_unique_threshold": 0.5, "max_distinct_categories": 10,
            "max_ranges_modifier": 1.0, "tail_discard_threshold": 0.01, **options}
    return lambda table, frame: ColStatsComputer(NoWork(), NoWork(), NoWork(), ["price"], [], NoWork()).compute_stats(
        **args)


def miner(**lists):
    args = {"columns": ["price", "price_buckets"], "bucket_columns": ["price_buckets"], "buckets": {},
            "categorical_columns": [], "categorical_categories": {}, "numerical_range_columns": [],
            "catcat_distribution_columns": [], **lists}
    return lambda table, frame: JointRuleMiner(**args)


def text_number(name, given, number):
    return (f"Argument '{name}' has incorrect type (expected a real number, got str {given!r}): pass the number "
            f"itself, {number}, not its text")


def modifier_out_of_range(name, shown):
    return (f"Argument '{name}' is {shown}, outside the range where it means anything: the bucket limit, round(100.0 "
            "x modifier), is a bucket count of at most 2**63 - 1, so the modifier is a finite number below "
            "9.223372036854776e+16.")


def dict_view(arg, view, fix="pass a list, list(...) of it"):
    return (f"Argument '{arg}' takes a list of column names, not a dict view (a {view}), which the sentinel's archive "
            f"cannot store: {fix}.")


WRONG_SHAPES = [
    # (label, the call, error type, its text)
    ("manager: one text for feature_columns", manager(features="price"), TypeError,
     "Argument 'feature_columns' takes a list of column names, not a single str ('price'): pass ['price']."),
    ("manager: one text for categorical_columns", manager(categorical="town"), TypeError,
     "Argument 'categorical_columns' takes a list of column names, not a single str ('town'): pass ['town']."),
    ("manager: a number for feature_columns", manager(features=3), TypeError,
     "Argument 'feature_columns' has incorrect type (expected a list of column names, got int)"),
    ("manager: threshold as text", manager(threshold="0.8"), TypeError,
     text_number("categorical_unique_threshold", "0.8", 0.8)),
    ("manager: threshold None", manager(threshold=None), TypeError,
     "Argument 'categorical_unique_threshold' has incorrect type (expected a real number, got NoneType)"),
    ("manager: threshold out of range", manager(threshold=5), ValueError,
     "categorical_unique_threshold must be between 0 and 1"),
    ("learner: category share as text", learner(categorical_unique_threshold="0.5"), TypeError,
     text_number("categorical_unique_threshold", "0.5", 0.5)),
    ("learner one pass: tail share as text", learner("learn_constraints_v2", tail_discard_threshold="0.01"),
     TypeError, text_number("tail_discard_threshold", "0.01", 0.01)),
    ("manager: bytes for feature_columns", manager(features=b"price"), TypeError,
     "Argument 'feature_columns' takes a list of column names, not a single bytes (b'price'): pass [b'price']."),
    ("learner: tail share None", learner(tail_discard_threshold=None), TypeError,
     "Argument 'tail_discard_threshold' has incorrect type (expected a real number, got NoneType)"),
    ("learner: bucket modifier as text", learner(max_ranges_modifier="1.5"), TypeError,
     text_number("max_ranges_modifier", "1.5", 1.5)),
    ("learner one pass: a text in the bucket modifier's mapping",
     learner("learn_constraints_v2", max_ranges_modifier={"default": 1.0, "price": "2"}), TypeError,
     text_number("max_ranges_modifier['price']", "2", 2)),
    ("column statistics: tail share as text", column_statistics(tail_discard_threshold="0.01"), TypeError,
     text_number("tail_discard_threshold", "0.01", 0.01)),
    ("column statistics: bucket modifier as text", column_statistics(max_ranges_modifier="2"), TypeError,
     text_number("max_ranges_modifier", "2", 2)),
    ("learner: a bucket modifier whose limit no bucket count holds", learner(max_ranges_modifier=1e17), ValueError,
     modifier_out_of_range("max_ranges_modifier", "1e+17")),
    ("learner one pass: an infinite modifier in the mapping",
     learner("learn_constraints_v2", max_ranges_modifier={"default": 1.0, "price": float("inf")}), ValueError,
     modifier_out_of_range("max_ranges_modifier['price']", "inf")),
    ("column statistics: a bucket modifier of NaN", column_statistics(max_ranges_modifier=float("nan")), ValueError,
     "Argument 'max_ranges_modifier' is nan, which is no number a setting can compare with: pass a number."),
    ("sentinel training: a tuple of features",
     lambda table, frame: AccuracySentinel("town", ("price", "age")).generate(score_nothing, table), TypeError,
     "Argument 'feature_columns' takes a list of column names, not a tuple (('price', 'age')): pass a list, "
     "['price', 'age']."),
    ("sentinel scoring: a tuple of features",
     lambda table, frame: AccuracySentinel("town", ("price",))._predict(table.assign(probs=0.5), "probs"), TypeError,
     "Argument 'feature_columns' takes a list of column names, not a tuple (('price',)): pass a list, ['price']."),
    ("sentinel training: features as an iterator",
     lambda table, frame: AccuracySentinel("town", iter(["price", "age"])).generate(score_nothing, table), TypeError,
     "Argument 'feature_columns' takes a list of column names, not an iterator (a list_iterator), which the sentinel "
     "could read only once: pass a list, list(...) of it."),
    ("sentinel training: categories as a generator",
     lambda table, frame: AccuracySentinel("town", ["price", "town"], (c for c in ["town"])).generate(
         score_nothing, table), TypeError,
     "Argument 'categorical_columns' takes a list of column names, not an iterator (a generator), which the "
     "sentinel could read only once: pass a list, list(...) of it."),
    ("sentinel scoring: features as an iterator",
     lambda table, frame: AccuracySentinel("town", iter(["price"]))._predict(table.assign(probs=0.5), "probs"),
     TypeError,
     "Argument 'feature_columns' takes a list of column names, not an iterator (a list_iterator), which the sentinel "
     "could read only once: pass a list, list(...) of it."),
    # A dict's views read like lists, but the archive cannot store them: refused before any work too.
    ("sentinel training: features as a dict's keys",
     lambda table, frame: AccuracySentinel("town", {"price": 1, "age": 2}.keys()).generate(score_nothing, table),
     TypeError, dict_view("feature_columns", "dict_keys")),
    ("sentinel training: features as a dict's values",
     lambda table, frame: AccuracySentinel("town", {1: "price", 2: "age"}.values()).generate(score_nothing, table),
     TypeError, dict_view("feature_columns", "dict_values")),
    ("sentinel training: features as a dict's items",
     lambda table, frame: AccuracySentinel("town", {"price": 1}.items()).generate(score_nothing, table),
     TypeError, dict_view("feature_columns", "dict_items", "pass a list of the names, list(...) of the dict's keys")),
    ("sentinel training: categories as an OrderedDict's keys",
     lambda table, frame: AccuracySentinel("town", ["price", "town"], OrderedDict(town=1).keys()).generate(
         score_nothing, table), TypeError, dict_view("categorical_columns", "odict_keys")),
    ("sentinel training: categories as an empty dict's keys",
     lambda table, frame: AccuracySentinel("town", ["price", "age"], {}.keys()).generate(score_nothing, table),
     TypeError, dict_view("categorical_columns", "dict_keys")),
    ("sentinel scoring: features as a dict's keys",
     lambda table, frame: AccuracySentinel("town", {"price": 1}.keys())._predict(table.assign(probs=0.5), "probs"),
     TypeError, dict_view("feature_columns", "dict_keys")),
    ("sentinel scoring: categories as a dict's values",
     lambda table, frame: AccuracySentinel("town", ["price", "town"], {0: "town"}.values())._predict(
         table.assign(probs=0.5), "probs"), TypeError, dict_view("categorical_columns", "dict_values")),
    ("miner: one text for columns", miner(columns="price"), TypeError,
     "Argument 'columns' takes a list of column names, not a single str ('price'): pass ['price']."),
    ("miner: one text for categorical_columns", miner(categorical_columns="town"), TypeError,
     "Argument 'categorical_columns' takes a list of column names, not a single str ('town'): pass ['town']."),
]


@pytest.fixture
def no_manager_work(monkeypatch):
    # The manager's work starts with the statistics of each feature column.
    monkeypatch.setattr(manager_module, "DataColumn", NoWork())


@pytest.mark.parametrize("label, call, error, text", WRONG_SHAPES, ids=[r[0] for r in WRONG_SHAPES])
def test_wrong_shaped_arguments_are_refused_naming_them(no_manager_work, label, call, error, text):
    table = TABLE.copy()
    with pytest.raises(error) as raised:
        call(table, NoWork())
    assert str(raised.value) == text
    pd.testing.assert_frame_equal(table, TABLE)


def test_valid_shapes_still_learn(caplog):
    """Any iterable of names (an iterator, spent once, among them), a NumPy number and a mapping of numbers stay
    accepted, and give the rules of the plain lists: "town" is read as categorical, so no feature is left out."""
    with caplog.at_level("WARNING", logger=manager_module.__name__):
        rules = FeatureRuleMgr().learn_constraints(TABLE, iter(["price", "age", "town"]), iter(["town"]),
                                                   categorical_unique_threshold=pd.Series([0.8]).to_numpy()[0])
    plain = FeatureRuleMgr().learn_constraints(TABLE, ["price", "age", "town"], ["town"])
    assert rules.feature_columns == ["price", "age", "town"]
    assert rule_kinds(rules) == rule_kinds(plain) != []
    assert caplog.records == []


def rule_kinds(rules):
    return sorted((rule["name"], tuple(rule["columns"])) for rule in rules.to_json()["constraints"])


MISSING = [
    # (label, the call, the column's purpose and the table's name in the text)
    ("manager: a feature", manager(features=("price", "agee")), "The training frame has no column 'agee', a "
     "feature column"),
    ("manager: a categorical feature", manager(features=("price", "towm"), categorical=("towm",)),
     "The training frame has no column 'towm', a categorical column"),
    ("learner: a feature", learner(features=("price", "agee"), categorical=()),
     "The training data has no column 'agee', a feature column"),
    ("learner one pass: a categorical feature", learner("learn_constraints_v2", features=("towm", "price"),
                                                        categorical=("towm",)),
     "The training data has no column 'towm', a feature column"),
    ("column statistics: a feature",
     lambda table, frame: ColStatsComputer(NoWork(), frame, NoWork(), ["price", "agee"], [], NoWork()).compute_stats(
         4, 0.5, 10, 1.0, 0.01),
     "The training data has no column 'agee', a feature column"),
]


@pytest.mark.parametrize("label, call, named", MISSING, ids=[r[0] for r in MISSING])
def test_missing_columns_are_named_with_the_columns_held(spark, no_manager_work, label, call, named):
    frame = spark.createDataFrame(TABLE)
    with pytest.raises(KeyError) as raised:
        call(TABLE, frame)
    assert raised.value.args == (f"{named}; {HELD}",)


def spread_columns(table, *names):
    return [DataColumn.from_series(table[name]) for name in names]


def score_nothing(rows):
    raise AssertionError("the score function ran before the arguments were checked")


def sentinel_settings(features=("price", "age")):
    return {"problem_type": "binary", "label_column": "town", "feature_columns": list(features),
            "model_drift": {"score": score_nothing}}


def kind(arg, expected, given, fix=""):
    return f"Argument '{arg}' takes {expected}, not {given}" + (f": {fix}." if fix else "")


PANDAS = "a pandas DataFrame"
SPARK = "a Spark DataFrame"
TO_PANDAS = "convert it first with .toPandas()"
TO_SPARK = "convert it first with spark.createDataFrame(frame)"
AS_SPARK = "a pyspark.sql.DataFrame"
AS_PANDAS = "a pandas.DataFrame"

def not_a_column_object(arg, read, given):
    """The refusal of what cannot be a column object: the rules read `read` of it, whatever its class."""
    attributes = "attributes" if " and " in read else "attribute"
    return (f"Argument '{arg}' has incorrect type (expected an object with the {attributes} {read}, got {given}): "
            "build it from the column with DataColumn.from_series(frame['name']).")


COUNTS = "name and value_counts"

# (label, the call on (pandas table, Spark frame of it), the text of its TypeError)
WRONG_KINDS = [
    ("value spread: a Spark frame", lambda t, f: ValueSpreadRule().learn_constraints(*spread_columns(t, "age"), f),
     kind("training_data", PANDAS, AS_SPARK, TO_PANDAS)),
    ("value spread: a Spark column", lambda t, f: ValueSpreadRule().learn_constraints(*spread_columns(t, "age"), f["age"]),
     kind("training_data", PANDAS, "a pyspark.sql.Column")),
    ("grouped spread: None", lambda t, f: GroupedSpreadRule().learn_constraints(*spread_columns(t, "town", "age"), None),
     kind("training_data", PANDAS, "None", "pass the frame")),
    ("rare pairs: a Spark frame",
     lambda t, f: PairCooccurrenceRule().learn_constraints(*spread_columns(t, "town", "town"), f),
     kind("training_data", PANDAS, AS_SPARK, TO_PANDAS)),
    # the column, None or its name where the column's statistics go
    ("value spread: the column for its statistics", lambda t, f: ValueSpreadRule().learn_constraints(t["age"], t),
     not_a_column_object("column", "name and percentiles", "Series without percentiles")),
    ("grouped spread: None for the source",
     lambda t, f: GroupedSpreadRule().learn_constraints(None, *spread_columns(t, "age"), t),
     not_a_column_object("source_column", COUNTS, "NoneType")),
    # a Series has the name read of the target: the column itself is still no column object
    ("grouped spread: the column for the target",
     lambda t, f: GroupedSpreadRule().learn_constraints(*spread_columns(t, "town"), t["age"], t),
     not_a_column_object("target_column", "name", "Series")),
    ("rare pairs: a name for the target",
     lambda t, f: PairCooccurrenceRule().learn_constraints(*spread_columns(t, "town"), "town", t),
     not_a_column_object("target_column", COUNTS, "str")),
    # a Series' value_counts is a method, where the rules read the counts themselves
    ("rare pairs: the column for the source",
     lambda t, f: PairCooccurrenceRule().learn_constraints(t["town"], *spread_columns(t, "town"), t),
     not_a_column_object("source_column", COUNTS, "Series, whose value_counts is a method")),
    ("grouped spread: an object of the caller's whose value_counts is a method",
     lambda t, f: GroupedSpreadRule().learn_constraints(
         SimpleNamespace(name="town", value_counts=t["town"].value_counts), *spread_columns(t, "age"), t),
     not_a_column_object("source_column", COUNTS, "types.SimpleNamespace, whose value_counts is a method")),
    ("rare pairs: an object of the caller's without value_counts",
     lambda t, f: PairCooccurrenceRule().learn_constraints(*spread_columns(t, "town"), SimpleNamespace(name="town"),
                                                           t),
     not_a_column_object("target_column", COUNTS, "types.SimpleNamespace without value_counts")),
    ("value spread: an object of the caller's without percentiles",
     lambda t, f: ValueSpreadRule().learn_constraints(SimpleNamespace(name="age", value_counts=None), t),
     not_a_column_object("column", "name and percentiles", "types.SimpleNamespace without percentiles")),
    ("value spread: the frame for the column's statistics", lambda t, f: ValueSpreadRule().learn_constraints(t, t),
     not_a_column_object("column", "name and percentiles", "DataFrame")),
    ("column statistics of a frame", lambda t, f: DataColumn.from_series(t),
     kind("series", "a pandas Series (one column)", AS_PANDAS, "pick the column, frame['name']")),
    ("rule manager: a Spark frame", lambda t, f: FeatureRuleMgr().learn_constraints(f, ["age"], None),
     kind("training_data_frame", PANDAS, AS_SPARK, TO_PANDAS)),
    ("learner: a pandas frame", lambda t, f: learner(categorical=())(t, t),
     kind("training_data", SPARK, AS_PANDAS, TO_SPARK)),
    ("learner one pass: None", lambda t, f: learner("learn_constraints_v2", categorical=())(t, None),
     kind("training_data", SPARK, "None", "pass the frame")),
    ("column statistics step: a pandas frame",
     lambda t, f: ColStatsComputer(NoWork(), t, NoWork(), ["price"], [], NoWork()).compute_stats(4, 0.5, 10, 1.0, 0.01),
     kind("training_data", SPARK, AS_PANDAS, TO_SPARK)),
    ("sentinel: a Spark column for the label", lambda t, f: AccuracySentinel(f["town"], ["age"]),
     kind("label_column", "a column name", "a pyspark.sql.Column", "pass the column's name")),
    ("sentinel training: a Spark frame", lambda t, f: AccuracySentinel("town", ["age"]).generate(score_nothing, f),
     kind("input_df", PANDAS, AS_SPARK, TO_PANDAS)),
    ("sentinel scoring: a Spark frame", lambda t, f: AccuracySentinel("town", ["age"])._predict(f, "probs"),
     kind("input_df", PANDAS, AS_SPARK, TO_PANDAS)),
    ("sentinel scoring: a column for the probability column's name",
     lambda t, f: AccuracySentinel("town", ["age"])._predict(t, t["price"]),
     kind("probability_column_name", "a column name", "a pandas.Series", "pass the column's name")),
    ("builder: a Spark frame", lambda t, f: SentinelBuilder(f, sentinel_settings()),
     kind("training_dataframe", PANDAS, AS_SPARK, TO_PANDAS)),
]


@pytest.mark.parametrize("label, call, text", WRONG_KINDS, ids=[r[0] for r in WRONG_KINDS])
def test_a_frame_of_the_wrong_kind_is_refused_naming_the_argument_and_the_kinds(spark, label, call, text):
    table = TABLE.copy()
    with pytest.raises(TypeError) as raised:
        call(table, spark.createDataFrame(TABLE))
    assert str(raised.value) == text
    pd.testing.assert_frame_equal(table, TABLE)


@dataclasses.dataclass
class CallersColumn:
    """A column object of the caller's own: the attributes the rules read, and no DataColumn."""
    name: str
    value_counts: object = None
    percentiles: object = None


def statistics(table, name):
    own = DataColumn.from_series(table[name])
    return own.name, own.value_counts, own.percentiles


def as_namespace(table, name, *read):
    """Only the attributes the rule reads, each holding what the project's DataColumn holds."""
    return SimpleNamespace(**{k: v for k, v in zip(("name", "value_counts", "percentiles"), statistics(table, name))
                              if k in read})


def as_dataclass(table, name, *read):
    return CallersColumn(*statistics(table, name))


def without_counts(table, name, *read):
    return SimpleNamespace(name=name, value_counts=None, percentiles=statistics(table, name)[2])


RNG = np.random.default_rng(5)
# 200 rows with one rare pair (a, x); a numeric column spread within each category.
LEARNABLE = pd.DataFrame({
    "src": ["a"] * 80 + ["b"] * 120,
    "trg": ["x"] * 2 + ["y"] * 78 + ["x"] * 78 + ["y"] * 42,
    "num": np.concatenate([RNG.normal(10, 2, 80), RNG.normal(30, 3, 120)]),
})

# (label, the rule class, (column, attributes the rule reads) per column argument, the caller's column object)
CALLERS_COLUMNS = [
    ("rare pairs: namespaces", PairCooccurrenceRule,
     [("src", "name", "value_counts"), ("trg", "name", "value_counts")], as_namespace),
    ("rare pairs: dataclasses", PairCooccurrenceRule, [("src",), ("trg",)], as_dataclass),
    ("grouped spread: namespaces", GroupedSpreadRule, [("src", "name", "value_counts"), ("num", "name")],
     as_namespace),
    ("grouped spread: dataclasses", GroupedSpreadRule, [("src",), ("num",)], as_dataclass),
    ("value spread: a namespace", ValueSpreadRule, [("num", "name", "percentiles")], as_namespace),
    ("value spread: a dataclass", ValueSpreadRule, [("num",)], as_dataclass),
    ("value spread: value_counts None", ValueSpreadRule, [("num",)], without_counts),
]


@pytest.mark.parametrize("label, rule_class, columns, make", CALLERS_COLUMNS, ids=[r[0] for r in CALLERS_COLUMNS])
def test_a_column_object_of_the_callers_own_learns_what_a_data_column_learns(label, rule_class, columns, make):
    """The column objects are the deployment's: the rules read their attributes, never their class."""
    own, callers = rule_class(), rule_class()
    own.learn_constraints(*[DataColumn.from_series(LEARNABLE[name]) for name, *read in columns], LEARNABLE)
    callers.learn_constraints(*[make(LEARNABLE, name, *read) for name, *read in columns], LEARNABLE)
    assert own.constraint_learned is True and callers.constraint_learned is True
    assert {**callers.to_json(), "id": own.id} == own.to_json()


def twice(table, name, shift=1000):
    """The table with a second column named `name`, its values moved by `shift` (texts get a suffix)."""
    other = table[name] + (shift if table[name].dtype != object else "-other")
    return pd.concat([table, other.rename(name)], axis=1)


def spread_learnt_from(rule, table, *names):
    """The rule learnt from `table`, with the column statistics of TABLE (the columns it repeats)."""
    rule.learn_constraints(*spread_columns(TABLE, *names), table)


def repeated(table, name, purpose):
    return f"The {table} has 2 columns named '{name}', {purpose}; rename or drop all but one of them."


# (label, the call on (pandas table, Spark frame), the error type, its text)
REPEATED_NAMES = [
    ("value spread: its column", lambda t, f: spread_learnt_from(ValueSpreadRule(), twice(t, "age"), "age"),
     ValueError, repeated("training table", "age", "the column to learn")),
    ("grouped spread: its target", lambda t, f: spread_learnt_from(GroupedSpreadRule(), twice(t, "age"), "town", "age"),
     ValueError, repeated("training table", "age", "the target column")),
    ("grouped spread: its source", lambda t, f: spread_learnt_from(GroupedSpreadRule(), twice(t, "town"), "town", "age"),
     ValueError, repeated("training table", "town", "the source column")),
    ("rare pairs: its target",
     lambda t, f: spread_learnt_from(PairCooccurrenceRule(), twice(t, "town"), "price", "town"),
     ValueError, repeated("training table", "town", "the target column")),
    ("rule manager: a feature", lambda t, f: FeatureRuleMgr().learn_constraints(twice(t, "age"), ["age"], None),
     ValueError, repeated("training frame", "age", "a feature column")),
    ("rule manager: a categorical feature",
     lambda t, f: FeatureRuleMgr().learn_constraints(twice(t, "town"), ["age", "town"], ["town"]),
     ValueError, repeated("training frame", "town", "a categorical column")),
    ("learner: a feature", lambda t, f: learner(categorical=())(t, f.toDF("price", "age", "price")),
     ValueError, repeated("training data", "price", "a feature column")),
    ("learner one pass: a feature listed twice",
     lambda t, f: learner("learn_constraints_v2", features=("age", "price", "age"), categorical=())(t, f),
     ValueError, "Argument 'feature_columns' lists 'age' 2 times: list each column once."),
    ("column statistics step: a feature listed twice",
     lambda t, f: ColStatsComputer(NoWork(), f, NoWork(), ["age", "age"], [], NoWork()).compute_stats(
         4, 0.5, 10, 1.0, 0.01),
     ValueError, "Argument 'feature_columns' lists 'age' 2 times: list each column once."),
    ("column statistics: frame['age'] of a name held twice", lambda t, f: DataColumn.from_series(twice(t, "age")["age"]),
     ValueError, "Argument 'series' is a pandas DataFrame of 2 columns named 'age', as frame['age'] gives when the "
     "frame holds that name more than once; rename or drop all but one of them, then pass the column."),
    ("sentinel training: a feature",
     lambda t, f: AccuracySentinel("town", ["price", "age"]).generate(score_nothing, twice(t, "age")),
     ValueError, repeated("training table", "age", "a feature column")),
    ("sentinel scoring: the probability column",
     lambda t, f: AccuracySentinel("town", ["price"])._predict(twice(t.assign(probs=0.5), "probs"), "probs"),
     ValueError, repeated("scoring table", "probs", "the probability column")),
]


@pytest.mark.parametrize("label, call, error, text", REPEATED_NAMES, ids=[r[0] for r in REPEATED_NAMES])
def test_a_name_held_twice_is_refused_naming_it_before_any_work(spark, no_manager_work, label, call, error, text):
    with pytest.raises(error) as raised:
        call(TABLE.copy(), spark.createDataFrame(TABLE))
    assert str(raised.value) == text


def no_category(table, name, cell):
    kind = type(cell).__name__
    return (f"The {table}'s column '{name}' holds {kind} values such as {cell!r}, which cannot be categories: a "
            "category is a value that can be hashed (a text, a number, a truth value). Convert the cells first, for "
            f"example with frame['{name}'].astype(str).")


# A column of lists or dicts (after a None, which is missing and no category), where a categorical column goes.
TAGS = TABLE.assign(tags=[None, [1, 2], [3], [1, 2]], notes=[{"a": 1}, {}, None, {}])

# (label, the call on the table with the columns "tags" and "notes", its text)
NO_CATEGORIES = [
    ("rule manager: a categorical feature of lists",
     lambda t: FeatureRuleMgr().learn_constraints(t, ["price", "tags"], ["tags"]),
     no_category("training frame", "tags", [1, 2])),
    ("rule manager: a feature of dicts taken as categorical",
     lambda t: FeatureRuleMgr().learn_constraints(t, ["price", "notes"], None),
     no_category("training frame", "notes", {"a": 1})),
    ("rare pairs: its source",
     lambda t: PairCooccurrenceRule().learn_constraints(*spread_columns(t, "tags", "town"), t),
     no_category("training table", "tags", [1, 2])),
    ("rare pairs: its target",
     lambda t: PairCooccurrenceRule().learn_constraints(*spread_columns(t, "town", "notes"), t),
     no_category("training table", "notes", {"a": 1})),
    ("grouped spread: its source",
     lambda t: GroupedSpreadRule().learn_constraints(*spread_columns(t, "tags", "price"), t),
     no_category("training table", "tags", [1, 2])),
]


@pytest.mark.parametrize("label, call, text", NO_CATEGORIES, ids=[r[0] for r in NO_CATEGORIES])
def test_cells_that_cannot_be_categories_are_refused_naming_the_column(no_manager_work, label, call, text):
    table = TAGS.copy()
    with pytest.raises(TypeError) as raised:
        call(table)
    assert str(raised.value) == text
    pd.testing.assert_frame_equal(table, TAGS)


def test_learner_refuses_a_progress_callable_it_cannot_call_before_any_spark_job(spark):
    with pytest.raises(TypeError) as raised:
        FeatureRuleLearner(spark.createDataFrame(TABLE), ["age"], [], None).learn_constraints(True, 0.5, 10, 1.0, 0.01)
    assert str(raised.value) == "Argument 'callback' has incorrect type (expected a callable, got NoneType)"

