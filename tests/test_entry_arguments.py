"""Arguments of the wrong shape and missing columns at the entries that learn rules (the service rule
manager, the batch learner with its column statistics step, the joint miner): each is refused before any
work, with the error type callers catch and a text naming the argument or column and the fix."""
import pandas as pd
import pytest

import service.core.constraints.manager as manager_module
from orvik_dralk_utils.drift.batch.constraints.joint_rule_miner import JointRuleMiner
from orvik_dralk_utils.drift.batch.constraints.learner import ColStatsComputer, FeatureRuleLearner
from service.core.constraints.manager import FeatureRuleMgr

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


def test_valid_shapes_still_learn():
    """Any iterable of names, a NumPy number and a mapping of numbers stay accepted."""
    rules = FeatureRuleMgr().learn_constraints(TABLE, iter(["price", "age", "town"]), ("town",),
                                               categorical_unique_threshold=pd.Series([0.8]).to_numpy()[0])
    assert rules.feature_columns == ["price", "age", "town"]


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
]


@pytest.mark.parametrize("label, call, named", MISSING, ids=[r[0] for r in MISSING])
def test_missing_columns_are_named_with_the_columns_held(spark, no_manager_work, label, call, named):
    frame = spark.createDataFrame(TABLE)
    with pytest.raises(KeyError) as raised:
        call(TABLE, frame)
    assert raised.value.args == (f"{named}; {HELD}",)
