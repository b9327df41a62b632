"""The notebook's sentinel builder on the Palmer penguins table with a real scikit-learn model as the
customer's model: settings and their fixed errors, the run with its quality gate and rule learning,
the archive as bytes and as a file, failure paths that leave no half state, and the archive read back
by an outside reader in a fresh process."""
import io
import json
import math
import os
import pickle
import subprocess
import sys
import tarfile
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest
import sklearn

from orvik_dralk_utils.drift import sentinel_builder
from orvik_dralk_utils.drift.sentinel_builder import SentinelBuilder
from service.core.constraints.column import DataColumn
from service.core.constraints.manager import FeatureRuleMgr
from service.core.entity.accuracy_sentinel import AccuracySentinel, DriftException
from tests.penguins import CATEGORIES, FEATURES

# pytest replaces the process-wide warning filter for every test; hide deprecation notices as the
# sentinel's module does in a normal process.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

VERSION = f"scikit-learn-{sklearn.__version__}"
GATE_MESSAGE = (
    "The trained drift detection model did not meet quality standards . Drop in accuracy cannot be detected."
)
NOTHING_TO_ARCHIVE = (
    "Archive creation cannot proceed as drift detection model or constraints json does not exist"
)
NO_SCORE = "The score function is invalid. Please send a valid function in input."


class CountingScore:
    """The customer's score function over a fitted model, counting its calls."""

    def __init__(self, model):
        self.model = model
        self.calls = 0

    def __call__(self, rows):
        self.calls += 1
        return self.model.predict_proba(rows), self.model.predict(rows)


@pytest.fixture
def score(penguin_model):
    return CountingScore(penguin_model)


def settings(score=None, **top):
    """Settings of a multiclass penguin builder; nested mappings are merged into their defaults."""
    model_drift = {"score": score, "optimise": False, **top.pop("model_drift", {})}
    result = {
        "problem_type": "multiclass",
        "label_column": "species",
        "feature_columns": list(FEATURES),
        "categorical_columns": list(CATEGORIES),
        "model_drift": model_drift,
    }
    result.update(top)
    return result


def members(archive):
    """Names and contents of an archive given as bytes or as a path."""
    source = {"fileobj": io.BytesIO(archive)} if isinstance(archive, bytes) else {"name": archive}
    with tarfile.open(mode="r:gz", **source) as tar:
        return {m.name: tar.extractfile(m).read() for m in tar.getmembers()}


def rule_names(document):
    return {rule["name"] for rule in document["constraints"]}


class EmptyRules:
    """A rules result that counts as learnt but whose document is empty."""

    def __bool__(self):
        return True

    def to_json(self):
        return {}


# ---------------------------------------------------------------------------------------------------
# Settings


def test_defaults_and_shared_objects(penguins):
    given = settings()
    del given["model_drift"]
    first = SentinelBuilder(penguins, given)
    second = SentinelBuilder(penguins, given)
    assert first.training_data_frame is penguins
    assert first.feature_columns is given["feature_columns"]
    assert (first.optimise, first.score, first.batch_size, first.check_for_ddm_quality) == (True, None, 5000, True)
    assert (first.ddm_quality_check_threshold, first.two_column_learner_limit) == (0.3, 200)
    assert (first.categorical_unique_threshold, first.user_overrides) == (0.8, [])
    assert first.user_overrides is not second.user_overrides
    assert [first.accuracy_sentinel, first.constraints, first.ddm_message, first.ddm_properties] == [None] * 4
    assert list(vars(first))[:8] == [
        "enable_drift", "_enable_model_drift", "_enable_data_drift", "training_data_frame", "label_column",
        "feature_columns", "categorical_columns", "accuracy_sentinel",
    ]


@pytest.mark.parametrize(
    "problem_type, model_drift, data_drift",
    [("binary", True, True), ("multiclass", True, True), ("regression", False, True)],
    ids=["binary", "multiclass", "regression"],
)
def test_problem_types_switch_drifts(penguins, problem_type, model_drift, data_drift):
    builder = SentinelBuilder(penguins, settings(problem_type=problem_type))
    assert (builder._enable_model_drift, builder._enable_data_drift) == (model_drift, data_drift)


UNSUPPORTED = (
    "Drift detection is not supported for {}. Supported types for model drift are: ['binary', 'multiclass']. "
    "Supported types for data drift are: ['binary', 'multiclass', 'regression']"
)


@pytest.mark.parametrize(
    "change, message",
    [
        ({"problem_type": "Binary"}, UNSUPPORTED.format("Binary")),
        ({"problem_type": None}, UNSUPPORTED.format("None")),
        # The label is tested before the feature list, which is broken too here.
        ({"label_column": "beak", "feature_columns": ()}, "'label_column':beak missing in training data"),
        ({"label_column": None}, "'label_column':None missing in training data"),
        ({"feature_columns": tuple(FEATURES)}, "'feature_columns should be a non empty list"),
        ({"feature_columns": []}, "'feature_columns should be a non empty list"),
        ({"feature_columns": None}, "'feature_columns should be a non empty list"),
        ({"feature_columns": ["island", "wing_span"]}, "Feature columns missing in training data.Details:['wing_span']"),
        ({"feature_columns": "island"}, "'feature_columns should be a non empty list"),
        ({"categorical_columns": ("island",)}, "'categorical_columns' should be a list of values"),
        ({"categorical_columns": "island"}, "'categorical_columns' should be a list of values"),
        (
            {"categorical_columns": ["island", "year"]},
            "'categorical_columns' should be subset of feature columns.Details:['year']",
        ),
    ],
    ids=["problem type in capitals", "no problem type", "label not in the data", "no label", "features as tuple",
         "empty features", "features none", "feature not in the data", "features as one text", "categoricals as tuple",
         "categoricals as one text", "categorical not a feature"],
)
def test_each_invalid_setting_fails_before_training(penguins, score, change, message):
    with pytest.raises(Exception) as caught:
        SentinelBuilder(penguins, settings(score, **change))
    assert type(caught.value) is Exception
    assert str(caught.value) == message
    assert score.calls == 0


def test_missing_features_are_all_named(penguins):
    with pytest.raises(Exception) as caught:
        SentinelBuilder(penguins, settings(feature_columns=["island", "wing_span", "tail"]))
    prefix = "Feature columns missing in training data.Details:"
    assert str(caught.value).startswith(prefix)
    assert sorted(eval(str(caught.value)[len(prefix):])) == ["tail", "wing_span"]


@pytest.mark.parametrize("categorical_columns", [None, []], ids=["none", "empty list"])
def test_no_categorical_columns_pass(penguins, categorical_columns):
    builder = SentinelBuilder(penguins, settings(categorical_columns=categorical_columns))
    assert builder.categorical_columns == categorical_columns


@pytest.mark.parametrize(
    "value, expected",
    [(True, True), (1, True), ("true", True), ("True", True), (None, True),
     (False, False), (0, False), (0.0, False), ("false", False), ("False", False)],
    ids=["true keeps", "one keeps", "true text keeps", "capitalised true text keeps", "none keeps",
         "false turns off", "zero turns off", "float zero turns off", "false text turns off",
         "capitalised false text turns off"],
)
def test_quality_check_setting_reading(penguins, value, expected):
    builder = SentinelBuilder(penguins, settings(model_drift={"check_for_ddm_quality": value}))
    assert builder.check_for_ddm_quality is expected


def near_key(level, wanted, held):
    where = f" in {level}" if level else ""
    return (f"The settings given as argument 'drift_detection_input' has no key \"{wanted}\"{where} but has "
            f"\"{held}\": correct the key's spelling.")


def renamed(level, key, new_key):
    """settings() with the key `key` of `level` (None for the top) spelt `new_key`."""
    def edit(score):
        result = settings(score, data_drift={"categorical_unique_threshold": 0.8, "two_column_learner_limit": 200,
                                             "user_overrides": []})
        mapping = result if level is None else result[level]
        mapping[new_key] = mapping.pop(key)
        return result
    return edit


@pytest.mark.parametrize(
    "edit, message",
    [
        (renamed("model_drift", "optimise", "optimize"), near_key("model_drift", "optimise", "optimize")),
        (renamed("model_drift", "score", "scroe"), near_key("model_drift", "score", "scroe")),
        (renamed("data_drift", "categorical_unique_threshold", "categorical_unique_treshold"),
         near_key("data_drift", "categorical_unique_threshold", "categorical_unique_treshold")),
        (renamed("data_drift", "two_column_learner_limit", "two_column_learner_limt"),
         near_key("data_drift", "two_column_learner_limit", "two_column_learner_limt")),
        (renamed(None, "data_drift", "data_drfit"), near_key("", "data_drift", "data_drfit")),
        (lambda score: {**settings(score), "enable_drfit": False}, near_key("", "enable_drift", "enable_drfit")),
        (lambda score: settings(score, model_drift={"check_for_ddm_qualty": False}),
         near_key("model_drift", "check_for_ddm_quality", "check_for_ddm_qualty")),
        # The default 0.3 would run in place of the bound given.
        (lambda score: settings(score, model_drift={"ddm_quality_check_treshold": 0.9}),
         near_key("model_drift", "ddm_quality_check_threshold", "ddm_quality_check_treshold")),
        (lambda score: {"enable_drift": False, "model_drift": {"optimize": True}},
         near_key("model_drift", "optimise", "optimize")),
    ],
    ids=["optimise spelt with z", "score", "unique threshold", "two-column limit", "the rules' settings",
         "the switch, in a builder it would make inert", "the gate's switch", "the gate's bound",
         "a nested key of an inert builder"],
)
@pytest.mark.parametrize("frame", ["penguins", None], ids=["frame", "no frame"])
def test_a_settings_key_spelt_near_a_read_key_is_refused(penguins, score, edit, message, frame):
    # The settings are held to their form before the frame is looked at.
    with pytest.raises(ValueError) as caught:
        SentinelBuilder(penguins if frame else None, edit(score))
    assert str(caught.value) == message
    assert score.calls == 0


def test_keys_far_from_every_read_key_still_load(penguins):
    builder = SentinelBuilder(penguins, settings(notes="first run", model_drift={"owner": "team a"},
                                                 data_drift={"ticket": 12}))
    assert (builder.optimise, builder.categorical_unique_threshold) == (False, 0.8)


@pytest.mark.parametrize("enable_drift", [False, 0, None], ids=["false", "zero", "none"])
def test_inert_builder_skips_validation_and_run(penguins, score, enable_drift):
    builder = SentinelBuilder(penguins, {"enable_drift": enable_drift, "problem_type": "clustering"})
    assert vars(builder) == {"enable_drift": enable_drift}
    assert builder.run() is None
    assert score.calls == 0
    with pytest.raises(TypeError, match="Argument 'file_name' has incorrect type"):
        builder.run(file_name=b"a.tar.gz")
    with pytest.raises(AttributeError):
        builder.get_archive()


def form_refusal(where, value, expects):
    """The refusal of a value of the wrong type: (TypeError, its text)."""
    if where is None:  # no mapping at all: the declaration's own refusal
        return TypeError, (f"Argument 'drift_detection_input' has incorrect type (expected a mapping, got "
                           f"{value.rsplit(' (', 1)[1][:-1]}): {expects}.")
    return TypeError, (f"The settings given as argument 'drift_detection_input' holds {value} at {where}; "
                       f"{expects}. Correct the settings.")


def mapping_refusal(where, value, expects):
    """The same text where a mapping is read with get, which has always raised AttributeError there."""
    return AttributeError, form_refusal(where, value, expects)[1]


SWITCH = ("a switch takes True or False (or a number), never a text, which would count as true whatever it says, "
          "nor an array, which has no single truth value")
GATE = ("the quality gate's switch takes True or False (or a number), or one of the texts \"false\", \"False\", "
        "\"true\" and \"True\"")
SETTINGS = ("the builder takes a mapping of its settings {\"enable_drift\", \"problem_type\", \"label_column\", "
            "\"feature_columns\", \"categorical_columns\", \"model_drift\", \"data_drift\"}")
MODEL_DRIFT = ("\"model_drift\" takes a mapping of the sentinel's settings {\"optimise\", \"score\", \"batch_size\", "
               "\"check_for_ddm_quality\", \"ddm_quality_check_threshold\"}")
DATA_DRIFT = ("\"data_drift\" takes a mapping of the rule learning's settings {\"two_column_learner_limit\", "
              "\"categorical_unique_threshold\", \"user_overrides\"}")
SCORE = "the score is the customer's score function, a callable (or None until it is set)"


# (the settings given in full, (the refusal's type, its text))
OFF_FORM_SETTINGS = [
    (None, mapping_refusal(None, "None (NoneType)", SETTINGS)),
    ("problem_type=binary", mapping_refusal(None, "'problem_type=binary' (str)", SETTINGS)),
    ([("problem_type", "binary")], mapping_refusal(None, "[('problem_type', 'binary')] (list)", SETTINGS)),
    # read as true today, the text would switch the builder on, or run the 40-setting search
    ({"enable_drift": "false"}, form_refusal("enable_drift", "'false' (str)", SWITCH)),
    ({"enable_drift": ""}, form_refusal("enable_drift", "'' (str)", SWITCH)),
    (settings(model_drift={"optimise": "no"}), form_refusal("model_drift.optimise", "'no' (str)", SWITCH)),
    (settings(model_drift={"optimise": "False"}), form_refusal("model_drift.optimise", "'False' (str)", SWITCH)),
    (settings(model_drift={"check_for_ddm_quality": "no"}),
     form_refusal("model_drift.check_for_ddm_quality", "'no' (str)", GATE)),
    (settings(model_drift={"check_for_ddm_quality": "FALSE"}),
     form_refusal("model_drift.check_for_ddm_quality", "'FALSE' (str)", GATE)),
    (settings(model_drift={"check_for_ddm_quality": [False]}),
     form_refusal("model_drift.check_for_ddm_quality", "[False] (list)", GATE)),
    # an array has no single truth value: it would end in NumPy's words, naming no key
    ({"enable_drift": np.array([True, False])}, form_refusal("enable_drift", "array([ True, False]) (numpy.ndarray)", SWITCH)),
    (settings(model_drift={"optimise": np.array([1, 2])}),
     form_refusal("model_drift.optimise", "array([1, 2]) (numpy.ndarray)", SWITCH)),
    (settings(model_drift={"optimise": np.array(1)}), form_refusal("model_drift.optimise", "array(1) (numpy.ndarray)", SWITCH)),
    (settings(model_drift={"check_for_ddm_quality": np.array([0, 1])}),
     form_refusal("model_drift.check_for_ddm_quality", "array([0, 1]) (numpy.ndarray)", GATE)),
    (settings(model_drift={"score": "model.predict"}), form_refusal("model_drift.score", "'model.predict' (str)", SCORE)),
    ({**settings(), "model_drift": None}, mapping_refusal("model_drift", "None (NoneType)", MODEL_DRIFT)),
    ({**settings(), "data_drift": [200, 0.8]}, mapping_refusal("data_drift", "[200, 0.8] (list)", DATA_DRIFT)),
    # an inert builder's settings are held to the form too
    ({"enable_drift": False, "model_drift": {"optimise": "no"}},
     form_refusal("model_drift.optimise", "'no' (str)", SWITCH)),
]


@pytest.mark.parametrize(
    "given, refusal", OFF_FORM_SETTINGS,
    ids=["none", "a text", "a list of pairs", "switch as the text false", "switch as an empty text",
         "optimise as the text no", "optimise as the text False", "gate as the text no", "gate as the text FALSE",
         "gate as a list", "switch as an array", "optimise as an array", "optimise as an array of no dimension",
         "gate as an array", "score as a text", "model drift none", "data drift a list", "inert builder"],
)
@pytest.mark.parametrize("frame", ["penguins", None], ids=["frame", "no frame"])
def test_settings_off_their_form_are_refused_naming_the_key(penguins, given, refusal, frame):
    error, message = refusal
    with pytest.raises(error) as caught:
        SentinelBuilder(penguins if frame else None, given)
    assert type(caught.value) is error
    assert str(caught.value) == message


@pytest.mark.parametrize("problem_type", ["multiclass", "regression"])
def test_score_that_cannot_be_called_is_refused_at_construction(penguins, problem_type):
    # Not at run(), after the rules' settings were read, nor never for a builder that trains no sentinel.
    with pytest.raises(TypeError, match=r"at model_drift\.score; the score is the customer's score function"):
        SentinelBuilder(penguins, settings(score=object(), problem_type=problem_type))


def test_label_column_held_twice_is_refused_at_construction(penguins, score):
    doubled = pd.concat([penguins, penguins[["species"]]], axis=1)
    with pytest.raises(ValueError) as caught:
        SentinelBuilder(doubled, settings(score))
    assert str(caught.value) == (
        "The training table has 2 columns named 'species', the label column; rename or drop all but one of them.")
    assert score.calls == 0


def test_validation_runs_through_the_object(penguins):
    seen = []

    class Checked(SentinelBuilder):
        def _validate_drift_input(self, training_data_frame, drift_detection_input):
            seen.append(training_data_frame is penguins)
            self._enable_data_drift = True

    builder = Checked(penguins, {"problem_type": "anything", "feature_columns": ["island"]})
    assert seen == [True]
    assert (builder._enable_model_drift, builder._enable_data_drift) == (False, True)


# ---------------------------------------------------------------------------------------------------
# The run on real data


def test_run_returns_a_full_archive(penguins, score):
    snapshot = penguins.copy()
    stages = []
    builder = SentinelBuilder(penguins, settings(score))
    archive = builder.run(callback=stages.append, progress_bar=False)

    assert list(members(archive)) == ["accuracy_sentinel.pkl", "ddm_properties.json", "data_drift_constraints.json"]
    content = members(archive)
    assert json.loads(content["ddm_properties.json"]) == {"drift_model_version": VERSION}
    document = json.loads(content["data_drift_constraints.json"])
    assert document == json.loads(json.dumps(builder.constraints.to_json()))
    assert {"value_spread_rule", "grouped_spread_rule"} <= rule_names(document)
    stored = pickle.loads(content["accuracy_sentinel.pkl"])
    assert type(stored) is AccuracySentinel
    assert stored.base_client_accuracy == builder.accuracy_sentinel.base_client_accuracy

    assert stages == ["SCORE_SPLIT_TRN_DATA", "CREATE_DRIFT_MODEL", "SCORE_SPLIT_TEST_DATA"]
    assert builder.ddm_message is None and builder.ddm_properties == {"drift_model_version": VERSION}
    assert builder.ddm_properties_json.getvalue() == content["ddm_properties.json"]
    assert builder.ddm_properties_json.tell() == len(content["ddm_properties.json"])
    assert penguins.equals(snapshot)


def test_persisted_run_equals_the_bytes(penguins, score, tmp_path):
    builder = SentinelBuilder(penguins, settings(score))
    path = tmp_path / "out" / "sentinel.tar.gz"
    assert builder.run(persist_archive=True, path_prefix=str(tmp_path / "out"), file_name=str(path),
                       progress_bar=False) is None
    assert members(str(path)) == members(builder.get_archive())
    assert sorted(os.listdir(tmp_path / "out")) == ["sentinel.tar.gz"]


def test_regression_learns_rules_only(penguins, score):
    builder = SentinelBuilder(
        penguins,
        settings(score, problem_type="regression", label_column="body_mass_g",
                 feature_columns=["island", "bill_length_mm", "flipper_length_mm"], categorical_columns=["island"]),
    )
    archive = builder.run(progress_bar=False)
    assert score.calls == 0 and builder.accuracy_sentinel is None
    assert list(members(archive)) == ["ddm_properties.json", "data_drift_constraints.json"]


def test_nothing_learnt_gives_no_archive(penguins, tmp_path):
    builder = SentinelBuilder(
        penguins,
        settings(problem_type="regression", label_column="body_mass_g", feature_columns=["island"],
                 categorical_columns=["island"]),
    )
    assert builder.run(progress_bar=False) is None
    assert not builder.constraints
    with pytest.raises(Exception, match="^Archive creation cannot proceed"):
        builder.run(persist_archive=True, path_prefix=str(tmp_path), file_name=str(tmp_path / "a.tar.gz"))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("limit, pair_rules", [(6, True), (5, False), (0, False)],
                         ids=["limit at the feature count", "limit below the feature count", "zero limit"])
def test_two_column_limit_reaches_the_manager(penguins, score, limit, pair_rules):
    builder = SentinelBuilder(penguins, settings(score, data_drift={"two_column_learner_limit": limit}))
    builder.learn_constraints(two_column_learner_limit=limit)
    assert ("grouped_spread_rule" in rule_names(builder.constraints.to_json())) is pair_rules


def test_categorical_none_reaches_the_manager(penguins, monkeypatch):
    seen = []
    manager = sentinel_builder.FeatureRuleMgr

    class Recording(manager):
        def learn_constraints(self, *args, **kwargs):
            seen.append((args[2], kwargs))
            return super().learn_constraints(*args, **kwargs)

    monkeypatch.setattr(sentinel_builder, "FeatureRuleMgr", Recording)
    builder = SentinelBuilder(penguins, settings(categorical_columns=None))
    builder.learn_constraints(debug=2, user_overrides=["keep"])
    assert seen == [(None, {"enable_two_col_learner": True, "categorical_unique_threshold": 0.8, "debug": 2,
                            "user_overrides": ["keep"]})]
    # The manager finds the text columns itself and pairs them with the numeric ones.
    assert "grouped_spread_rule" in rule_names(builder.constraints.to_json())


@pytest.mark.parametrize(
    "table, message",
    [
        (lambda t: t.iloc[:0], "The training frame has no rows: there is nothing to learn rules from."),
        (lambda t: pd.concat([t, t[["body_mass_g"]]], axis=1),
         "The training frame has 2 columns named 'body_mass_g', a feature column; rename or drop all but one of them."),
    ],
    ids=["no rows", "a feature named twice"],
)
def test_rule_manager_refuses_a_table_it_cannot_learn_from(penguins, table, message):
    with pytest.raises(ValueError) as raised:
        FeatureRuleMgr().learn_constraints(table(penguins), FEATURES, CATEGORIES)
    assert str(raised.value) == message


def numbered(penguins):
    """The penguins table under integer column labels, as a frame built from a mapping with integer keys holds
    them (species is 0)."""
    return penguins.set_axis(np.arange(penguins.shape[1]), axis=1)


def positions(penguins, names):
    return [list(penguins.columns).index(name) for name in names]


NUMBERED_ENTRIES = [
    # (label, the call on the numbered table with its feature and categorical positions, the type named)
    ("rule column statistics", lambda table, features, categorical, score: DataColumn.from_series(table[features[0]]),
     "numpy.int64"),
    ("rule manager", lambda table, features, categorical, score: FeatureRuleMgr().learn_constraints(
        table, features, categorical), "numpy.int64"),
    ("sentinel training", lambda table, features, categorical, score: AccuracySentinel(0, features, categorical).generate(
        score, table, optimise=False, progress_bar=False), "int"),
    ("builder run", lambda table, features, categorical, score: SentinelBuilder(table, settings(
        score, label_column=0, feature_columns=features, categorical_columns=categorical)).run(progress_bar=False),
     "int"),
    ("builder run, rules only", lambda table, features, categorical, score: SentinelBuilder(table, settings(
        score, problem_type="regression", label_column=0, feature_columns=features,
        categorical_columns=categorical)).run(progress_bar=False), "numpy.int64"),
]


@pytest.mark.parametrize("label, call, type_name", NUMBERED_ENTRIES, ids=[r[0] for r in NUMBERED_ENTRIES])
def test_integer_column_names_are_refused_naming_the_column_and_the_fix(penguins, score, label, call, type_name):
    """Rules and sentinels keep column names as texts; the refusal names the first feature and the fix, before
    the customer's score function is called."""
    features = positions(penguins, FEATURES)
    with pytest.raises(TypeError) as raised:
        call(numbered(penguins), features, positions(penguins, CATEGORIES), score)
    assert str(raised.value) == (
        f"Column name {features[0]} is of type {type_name}, not str: column names are stored as texts. Convert the "
        f"frame's column names first, frame.columns = frame.columns.astype(str), and name this column "
        f"'{features[0]}'.")
    assert score.calls == 0


NO_VALUES = "it has no values in the training data (every value is missing)"


@pytest.mark.parametrize(
    "categorical, unlearnt",
    [
        (CATEGORIES, {"no_number": NO_VALUES, "no_text": NO_VALUES,
                      "code": "its values (dtype object) are not numbers and it is not listed in categorical_columns; "
                              "list it there or convert it to numbers"}),
        (CATEGORIES + ["no_text", "code"], {"no_number": NO_VALUES, "no_text": NO_VALUES}),
        (None, {"no_number": NO_VALUES, "no_text": NO_VALUES}),
    ],
    ids=["numbers as text not listed", "listed as categorical", "categorical found by the manager"],
)
def test_rule_manager_warns_of_each_feature_it_learns_no_rule_for(penguins, caplog, categorical, unlearnt):
    table = penguins.assign(no_number=np.nan, no_text=pd.Series([None] * len(penguins), dtype=object),
                            code=(penguins.index % 4).astype(str))
    features = FEATURES + ["no_number", "no_text", "code"]
    with caplog.at_level("WARNING", logger="service.core.constraints.manager"):
        rules = FeatureRuleMgr().learn_constraints(table, features, categorical)
    assert [r.getMessage() for r in caplog.records if r.levelname == "WARNING"] == [
        f"No rule is learnt for feature column {name!r}: {why}." for name, why in unlearnt.items()]
    named = {name for rule in rules.constraints for name in rule.columns}
    assert not named & unlearnt.keys()
    # the other features are learnt as without the added columns
    assert named >= {"bill_length_mm", "island", "sex"}
    assert ("code" in named) is ("code" not in unlearnt)


def test_direct_steps_do_nothing_when_their_drift_is_off(penguins, score):
    builder = SentinelBuilder(penguins, settings(score, problem_type="regression"))
    builder._enable_data_drift = False
    assert builder.generate_accuracy_sentinel(score) is None
    assert builder.learn_constraints() is None
    # Each step first asks whether its drift is on: off, it looks at nothing it is given.
    assert builder.generate_accuracy_sentinel(score, batch_size="10", progress_bar="no") is None
    assert builder.learn_constraints(two_column_learner_limit="200", debug="no") is None
    assert (builder.accuracy_sentinel, builder.constraints, score.calls) == (None, None, 0)
    assert builder.run() is None


# ---------------------------------------------------------------------------------------------------
# Quality gate


class WideGapSentinel(AccuracySentinel):
    """A sentinel trained for real whose predicted accuracy then lies 0.5 off the customer model's: beyond any
    gate bound below 0.5."""

    def generate(self, *args):
        super().generate(*args)
        self.base_predicted_accuracy = self.base_client_accuracy - 0.5


@pytest.fixture
def wide_gap(monkeypatch):
    monkeypatch.setattr(sentinel_builder, "AccuracySentinel", WideGapSentinel)


def test_failed_gate_drops_the_sentinel_and_run_goes_on(penguins, score, wide_gap):
    builder = SentinelBuilder(penguins, settings(score))
    with pytest.warns(UserWarning) as caught:
        archive = builder.run(progress_bar=False)
    assert [str(w.message) for w in caught if w.category is UserWarning] == [GATE_MESSAGE]
    assert builder.accuracy_sentinel is None and builder._enable_model_drift is False
    assert builder.ddm_message == GATE_MESSAGE
    properties = json.loads(members(archive)["ddm_properties.json"])
    assert list(properties) == [
        "model_drift_enabled", "base_model_accuracy", "base_predicted_accuracy", "message", "drift_model_version",
    ]
    assert properties["model_drift_enabled"] == "false" and properties["message"] == GATE_MESSAGE
    assert 0 < properties["base_model_accuracy"] <= 1
    assert list(members(archive)) == ["ddm_properties.json", "data_drift_constraints.json"]

    # Model drift stays off: a second run trains nothing and relearns the rules.
    calls, rules = score.calls, builder.constraints
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        builder.run(progress_bar=False)
    assert score.calls == calls and builder.constraints is not rules
    assert builder.ddm_message == GATE_MESSAGE


@pytest.mark.parametrize("check, threshold", [(True, 1.0), (False, -1)], ids=["gate passes", "gate off"])
def test_gate_passes_or_is_off(penguins, score, check, threshold):
    builder = SentinelBuilder(penguins, settings(score))
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        builder.generate_accuracy_sentinel(score, optimise=False, progress_bar=False, check_for_ddm_quality=check,
                                           ddm_quality_check_threshold=threshold)
    assert type(builder.accuracy_sentinel) is AccuracySentinel
    assert builder.ddm_message is None and builder.ddm_properties is None


def test_gate_warning_as_error_leaves_no_sentinel_and_no_archive(penguins, score, tmp_path, wide_gap):
    builder = SentinelBuilder(penguins, settings(score))
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        with pytest.raises(UserWarning, match="did not meet quality standards"):
            builder.run(persist_archive=True, path_prefix=str(tmp_path), file_name=str(tmp_path / "a.tar.gz"))
    assert builder.accuracy_sentinel is None and builder.constraints is None
    assert list(tmp_path.iterdir()) == []


class FixedSentinel:
    """A sentinel whose training yields fixed accuracies, to pin the gate's arithmetic."""

    accuracies = (0, 0)

    def __init__(self, label_column, feature_columns, categorical_columns):
        pass

    def generate(self, score, input_df, optimise, callback, progress_bar, batch_size):
        self.base_client_accuracy, self.base_predicted_accuracy = self.accuracies


@pytest.mark.parametrize(
    "client, predicted, threshold, fails",
    [
        (0.75, 0.5, 0.25, False),
        (0.75, 1.0, 0.25, False),
        (0.75, 0.4375, 0.25, True),
        (0.9, 0.65, 0.3, False),
        (0.9, 0.5, 0.3, True),
        (0.5, 0.9, 0.3, True),
        (0.9, 0.6, 0.3, True),  # 0.9 - 0.6 exceeds 0.3 in double precision
    ],
    ids=["drop at the bound", "gain at the bound", "drop beyond the bound", "drop within the bound",
         "large drop", "gain beyond the bound", "drop beyond in double precision"],
)
def test_gate_bound(penguins, monkeypatch, client, predicted, threshold, fails):
    monkeypatch.setattr(FixedSentinel, "accuracies", (client, predicted))
    monkeypatch.setattr(sentinel_builder, "AccuracySentinel", FixedSentinel)
    builder = SentinelBuilder(penguins, settings())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        builder.generate_accuracy_sentinel(print, ddm_quality_check_threshold=threshold)
    assert (builder.accuracy_sentinel is None) is fails
    assert [str(w.message) for w in caught] == [GATE_MESSAGE] * fails
    if fails:
        assert builder.ddm_properties == {
            "model_drift_enabled": "false", "base_model_accuracy": client, "base_predicted_accuracy": predicted,
            "message": GATE_MESSAGE,
        }


# ---------------------------------------------------------------------------------------------------
# Failure paths leave no half state


def broken_outputs(model, penguins):
    """(the builder's fields changed after a first training, the error, a part of its text)"""
    def raises(rows):
        raise RuntimeError("model server down")

    def wrong_shape(rows):
        return model.predict_proba(rows)[:, :2], model.predict(rows)

    def unknown_class(rows):
        return model.predict_proba(rows), np.full(len(rows), "Emperor", dtype=object)

    def returns_nothing(rows):
        model.predict_proba(rows)

    def probabilities_only(rows):
        return model.predict_proba(rows)

    return [
        ({"score": raises}, RuntimeError, "model server down"),
        ({"score": wrong_shape}, Exception, "The shape of probabilities output of score function is"),
        ({"score": unknown_class}, DriftException, "The model predictions ['Emperor'] are different from class names"),
        ({"score": None}, Exception, NO_SCORE),
        ({"score": returns_nothing}, TypeError, "must return (probabilities, predictions): two NumPy arrays"),
        ({"score": probabilities_only}, ValueError, "; it returned a single NumPy array of shape ("),
        # the fitted model itself set in place of its score function
        ({"score": model}, TypeError,
         "Argument 'score' has incorrect type (expected a callable, got Pipeline): the score is the "
         "customer's score function, a callable that takes a frame of feature rows and returns "
         "(probabilities, predictions); pass a function such as lambda rows: "
         "(model.predict_proba(rows), model.predict(rows)), not the model itself."),
        ({"training_data_frame": without_labels(penguins, [3, 40], None)}, ValueError,
         "The label column 'species' has no label in 2 of"),
    ]


@pytest.mark.parametrize("case", range(8), ids=["score raises", "wrong shape", "unknown class", "no score",
                                                "score returns None", "score returns one array", "the model as score",
                                                "labels lost"])
def test_failed_training_clears_the_sentinel_and_writes_nothing(penguins, penguin_model, score, tmp_path, case):
    change, error, message = broken_outputs(penguin_model, penguins)[case]
    builder = SentinelBuilder(penguins, settings(score))
    builder.run(progress_bar=False)
    trained_rules = builder.constraints
    assert builder.accuracy_sentinel is not None

    vars(builder).update(change)
    path = tmp_path / "a.tar.gz"
    with pytest.raises(error) as caught:
        builder.run(persist_archive=True, path_prefix=str(tmp_path), file_name=str(path), progress_bar=False)
    assert message in str(caught.value)
    assert builder.accuracy_sentinel is None
    assert builder._enable_model_drift is True
    assert builder.constraints is trained_rules  # training failed before rule learning
    assert list(tmp_path.iterdir()) == []
    # A later archive holds no sentinel from the failed or the earlier run.
    assert "accuracy_sentinel.pkl" not in members(builder.get_archive())


def without_labels(frame, positions, missing, dtype=None):
    frame = frame.copy()
    if dtype is not None:
        frame["species"] = frame["species"].astype(dtype)
    frame.loc[frame.index[positions], "species"] = missing
    return frame


# A training frame whose label column lacks labels: name -> the frame made from the penguins, and how
# many rows lack a label.
MISSING_LABEL_FRAMES = {
    "None in text labels": (lambda p: without_labels(p, [3, 40, 41], None), 3),
    "NaN in text labels": (lambda p: without_labels(p, [0], np.nan), 1),
    "NA in string labels": (lambda p: without_labels(p, [5, 300], pd.NA, "string"), 2),
    "NaN in category labels": (lambda p: without_labels(p, [7], np.nan, "category"), 1),
}


@pytest.mark.parametrize("case", MISSING_LABEL_FRAMES)
def test_run_refuses_missing_labels_before_training(penguins, score, tmp_path, case):
    make, count = MISSING_LABEL_FRAMES[case]
    frame = make(penguins)
    snapshot = frame.copy()
    builder = SentinelBuilder(frame, settings(score))
    with pytest.raises(ValueError) as err:
        builder.run(persist_archive=True, path_prefix=str(tmp_path / "out"), file_name=str(tmp_path / "a.tar.gz"),
                    progress_bar=False)
    assert type(err.value) is ValueError
    assert str(err.value) == (
        f"The label column 'species' has no label in {count} of {len(penguins)} rows (None, NaN or NA). The sentinel "
        "learns from labelled rows only: fill in those labels, or leave the rows out first, for example with "
        "frame.dropna(subset=['species']).")
    assert score.calls == 0
    assert builder.accuracy_sentinel is None and builder.constraints is None
    assert list(tmp_path.iterdir()) == []
    pd.testing.assert_frame_equal(frame, snapshot)


def test_failed_sentinel_constructor_clears_the_sentinel(penguins, score, monkeypatch):
    builder = SentinelBuilder(penguins, settings(score))
    builder.generate_accuracy_sentinel(score, optimise=False, progress_bar=False)
    monkeypatch.setattr(sklearn, "__version__", "1.4.0")
    with pytest.raises(DriftException, match="Unsupported version 1.4.0"):
        builder.generate_accuracy_sentinel(score, optimise=False, progress_bar=False)
    assert builder.accuracy_sentinel is None


def real_number_text(name, value):
    return (f"Argument '{name}' has incorrect type (expected a real number, got str '{value}'): pass the number "
            f"itself, {value}, not its text")


def changed(builder, **fields):
    vars(builder).update(fields)
    return builder


# (the settings changed, then the call on the builder, the error's text)
WRONG_SHAPED_SETTINGS = [
    ({"model_drift": {"batch_size": "5000"}}, None,
     "Argument 'model_drift[\"batch_size\"]' has incorrect type (expected an integer, got str '5000'): pass the "
     "number itself, 5000, not its text"),
    ({"model_drift": {"batch_size": None}}, None,
     "Argument 'model_drift[\"batch_size\"]' has incorrect type (expected an integer, got NoneType)"),
    ({"model_drift": {"batch_size": True}}, None,
     "Argument 'model_drift[\"batch_size\"]' has incorrect type (expected an integer, got bool)"),
    ({"model_drift": {"ddm_quality_check_threshold": "0.3"}}, None,
     real_number_text('model_drift["ddm_quality_check_threshold"]', 0.3)),
    ({"model_drift": {"ddm_quality_check_threshold": [0.3]}}, None,
     "Argument 'model_drift[\"ddm_quality_check_threshold\"]' has incorrect type (expected a real number, got list)"),
    ({"data_drift": {"two_column_learner_limit": "200"}}, None,
     "Argument 'data_drift[\"two_column_learner_limit\"]' has incorrect type (expected a real number, got str "
     "'200'): pass the number itself, 200, not its text"),
    ({"data_drift": {"categorical_unique_threshold": "0.8"}}, None,
     real_number_text('data_drift["categorical_unique_threshold"]', 0.8)),
    # fields changed after construction: refused before the sentinel is trained
    ({}, lambda b: changed(b, categorical_unique_threshold="0.8").run(progress_bar=False),
     real_number_text("categorical_unique_threshold", 0.8)),
    ({}, lambda b: changed(b, ddm_quality_check_threshold="0.3").run(progress_bar=False),
     real_number_text("ddm_quality_check_threshold", 0.3)),
    ({}, lambda b: changed(b, batch_size="10").run(progress_bar=False),
     "Argument 'batch_size' has incorrect type (expected an integer, got str '10'): pass the number itself, 10, not "
     "its text"),
    ({}, lambda b: b.generate_accuracy_sentinel(b.score, ddm_quality_check_threshold="0.3", progress_bar=False),
     real_number_text("ddm_quality_check_threshold", 0.3)),
    ({}, lambda b: b.generate_accuracy_sentinel(b.score, batch_size=True, progress_bar=False),
     "Argument 'batch_size' has incorrect type (expected an integer, got bool)"),
    ({}, lambda b: b.learn_constraints(two_column_learner_limit="200", progress_bar=False),
     "Argument 'two_column_learner_limit' has incorrect type (expected a real number, got str '200'): pass the "
     "number itself, 200, not its text"),
]


def no_setting(name, shown="nan"):
    return f"Argument '{name}' is {shown}, which is no number a setting can compare with: pass a number."


def negative_bound(name, shown):
    return (f"Argument '{name}' is {shown}, outside the range where it means anything: the quality gate's bound is a "
            "number from 0 up, since the gap between two accuracies is never negative: a negative bound would fail "
            "every sentinel.")


def no_batch(name, shown):
    return (f"Argument '{name}' is {shown}, outside the range where it means anything: the most rows per call of the "
            "score function is a whole number from 1, since a batch of no rows would never advance.")


# (the settings changed, then the call on the builder, the ValueError's text): numbers of the right type that
# mean nothing, refused before the sentinel is trained. NaN compares false with every number, so a gate bound
# of NaN would pass every sentinel and a two-column limit of NaN would learn no two-column rule, unsaid.
SETTINGS_THAT_MEAN_NOTHING = [
    ({"model_drift": {"ddm_quality_check_threshold": -0.1}}, None,
     negative_bound('model_drift["ddm_quality_check_threshold"]', -0.1)),
    ({"model_drift": {"ddm_quality_check_threshold": float("nan")}}, None,
     no_setting('model_drift["ddm_quality_check_threshold"]')),
    ({"data_drift": {"two_column_learner_limit": np.nan}}, None, no_setting('data_drift["two_column_learner_limit"]')),
    ({"data_drift": {"categorical_unique_threshold": np.float64("nan")}}, None,
     no_setting('data_drift["categorical_unique_threshold"]')),
    ({"model_drift": {"batch_size": 2**70}}, None,
     f"Argument 'model_drift[\"batch_size\"]' is {2**70}, beyond what the code holds: it takes a whole number from "
     "-2**63 to 2**63 - 1."),
    # taken, it would be refused only once training had started
    ({"model_drift": {"batch_size": 0}}, None, no_batch('model_drift["batch_size"]', 0)),
    ({"model_drift": {"batch_size": -1}}, None, no_batch('model_drift["batch_size"]', -1)),
    ({}, lambda b: b.generate_accuracy_sentinel(b.score, ddm_quality_check_threshold=-1, progress_bar=False),
     negative_bound("ddm_quality_check_threshold", -1)),
    ({}, lambda b: b.generate_accuracy_sentinel(b.score, ddm_quality_check_threshold=np.nan, progress_bar=False),
     no_setting("ddm_quality_check_threshold")),
    ({}, lambda b: b.generate_accuracy_sentinel(b.score, batch_size=2**70, progress_bar=False),
     f"Argument 'batch_size' is {2**70}, beyond what the code holds: it takes a whole number from -2**63 to "
     "2**63 - 1."),
    ({}, lambda b: changed(b, two_column_learner_limit=np.nan).run(progress_bar=False),
     no_setting("two_column_learner_limit")),
    ({}, lambda b: b.learn_constraints(two_column_learner_limit=np.nan, progress_bar=False),
     no_setting("two_column_learner_limit")),
]


# A number setting of the wrong type raises TypeError, one of the right type that means nothing ValueError; both
# before the sentinel is trained, leaving the caller's frame as it was.
@pytest.mark.parametrize(
    "error, change, call, message",
    [(TypeError, *row) for row in WRONG_SHAPED_SETTINGS] + [(ValueError, *row) for row in SETTINGS_THAT_MEAN_NOTHING],
    ids=["batch size as text", "batch size none", "batch size a truth value", "gate threshold as text",
         "gate threshold as a list", "two-column limit as text", "unique threshold as text",
         "unique threshold changed, run", "gate threshold changed, run", "batch size changed, run",
         "gate threshold, sentinel step", "batch size a truth value, sentinel step", "two-column limit, rule step",
         "gate threshold negative", "gate threshold NaN", "two-column limit NaN", "unique threshold NaN",
         "batch size beyond 64 bits", "batch size zero", "batch size negative", "gate threshold negative, sentinel step", "gate threshold NaN, sentinel step",
         "batch size beyond 64 bits, sentinel step", "two-column limit NaN changed, run",
         "two-column limit NaN, rule step"],
)
def test_number_settings_are_refused_before_training(penguins, score, error, change, call, message):
    given = settings(score, **{key: {**settings(score).get(key, {}), **value} for key, value in change.items()})
    snapshot = penguins.copy()
    with pytest.raises(error) as raised:
        builder = SentinelBuilder(penguins, given)
        if call is not None:
            call(builder)
    assert type(raised.value) is error and str(raised.value) == message
    assert score.calls == 0
    if call is not None:
        assert builder.accuracy_sentinel is None and builder.constraints is None
    pd.testing.assert_frame_equal(penguins, snapshot)


@pytest.mark.parametrize("batch_size", [1, np.int64(1), 2**63 - 1], ids=["one row", "one row as numpy", "largest"])
def test_batch_sizes_from_one_row_up_are_taken(penguins, score, batch_size):
    builder = SentinelBuilder(penguins, settings(score, model_drift={"batch_size": batch_size}))
    assert builder.batch_size == batch_size and score.calls == 0


@pytest.mark.parametrize("threshold", [0, 0.0, math.inf], ids=["zero", "zero as a real", "infinite"])
def test_gate_bounds_of_zero_and_infinity_are_kept(penguins, monkeypatch, threshold):
    """A gap equal to 0 passes a bound of 0, and no gap passes an infinite bound."""
    monkeypatch.setattr(FixedSentinel, "accuracies", (0.75, 0.75))
    monkeypatch.setattr(sentinel_builder, "AccuracySentinel", FixedSentinel)
    builder = SentinelBuilder(penguins, settings(model_drift={"ddm_quality_check_threshold": threshold}))
    builder.generate_accuracy_sentinel(print, ddm_quality_check_threshold=threshold)
    assert type(builder.accuracy_sentinel) is FixedSentinel


GATE_TEXTS = 'pass True or False, or one of the texts "false", "False", "true" and "True"'


@pytest.mark.parametrize("check, gate_on", [
    ("false", False), ("False", False), ("true", True), ("True", True), (0, False), (None, False), (np.True_, True),
    (1.0, True),
])
def test_the_gate_switch_is_read_as_the_settings_read_it(penguins, monkeypatch, check, gate_on):
    """"false" given to the step switches the gate off, as it does in the settings, where by its truth it would
    switch it on."""
    monkeypatch.setattr(FixedSentinel, "accuracies", (0.9, 0.5))
    monkeypatch.setattr(sentinel_builder, "AccuracySentinel", FixedSentinel)
    builder = SentinelBuilder(penguins, settings())
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        builder.generate_accuracy_sentinel(print, check_for_ddm_quality=check)
    assert (builder.accuracy_sentinel is None) is gate_on


@pytest.mark.parametrize("check, shown", [("no", "str 'no'"), ("FALSE", "str 'FALSE'"), ({1, 2}, "set"),
                                          ([False], "list"), (b"false", "bytes b'false'")])
def test_a_gate_switch_the_settings_would_refuse_is_refused_before_training(penguins, score, check, shown):
    builder = SentinelBuilder(penguins, settings(score))
    with pytest.raises(TypeError) as raised:
        builder.generate_accuracy_sentinel(score, check_for_ddm_quality=check, progress_bar=False)
    assert str(raised.value) == (f"Argument 'check_for_ddm_quality' has incorrect type (expected a truth value, got "
                                 f"{shown}): {GATE_TEXTS}")
    assert score.calls == 0 and builder.accuracy_sentinel is None


def test_gate_threshold_is_not_read_with_the_gate_off(penguins, score):
    builder = SentinelBuilder(penguins, settings(
        score, model_drift={"check_for_ddm_quality": False, "ddm_quality_check_threshold": None}))
    builder.generate_accuracy_sentinel(score, check_for_ddm_quality=False, ddm_quality_check_threshold=None,
                                       progress_bar=False, optimise=False)
    assert builder.accuracy_sentinel is not None


def test_rule_manager_error_passes_through(penguins, score, tmp_path):
    builder = SentinelBuilder(penguins, settings(score, data_drift={"categorical_unique_threshold": 5}))
    with pytest.raises(ValueError, match="categorical_unique_threshold must be between 0 and 1"):
        builder.run(persist_archive=True, path_prefix=str(tmp_path), file_name=str(tmp_path / "a.tar.gz"),
                    progress_bar=False)
    assert builder.constraints is None
    assert list(tmp_path.iterdir()) == []


# ---------------------------------------------------------------------------------------------------
# Archive output


@pytest.fixture(scope="module")
def trained(penguins, penguin_model):
    """A builder with a trained sentinel and learnt rules; tests restore the fields they change."""
    builder = SentinelBuilder(penguins, settings(CountingScore(penguin_model)))
    builder.generate_accuracy_sentinel(builder.score, optimise=False, progress_bar=False)
    builder.learn_constraints()
    return builder


@pytest.fixture
def fields(trained):
    saved = dict(vars(trained))
    yield trained
    vars(trained).clear()
    vars(trained).update(saved)


def test_nothing_to_archive(fields, tmp_path):
    fields.accuracy_sentinel = fields.constraints = None
    with pytest.raises(Exception) as caught:
        fields.create_archive(str(tmp_path / "out"), str(tmp_path / "out" / "a.tar.gz"))
    assert str(caught.value) == NOTHING_TO_ARCHIVE
    assert list(tmp_path.iterdir()) == []
    assert fields.get_archive() is None
    assert fields.ddm_properties is None and not hasattr(fields, "ddm_properties_json")


def test_properties_none_in_memory_and_on_file(fields, tmp_path):
    fields.create_archive(str(tmp_path), str(tmp_path / "a.tar.gz"))
    assert fields.ddm_properties is None
    fields.get_archive()
    assert fields.ddm_properties == {"drift_model_version": VERSION}


@pytest.mark.parametrize(
    "with_sentinel, rules, in_memory, on_file",
    [
        (True, None, ["accuracy_sentinel.pkl", "ddm_properties.json"], ["accuracy_sentinel.pkl", "ddm_properties.json"]),
        # An empty rules document is written as "{}" in memory and left out of the file.
        (False, EmptyRules(), ["ddm_properties.json", "data_drift_constraints.json"], ["ddm_properties.json"]),
    ],
    ids=["sentinel without rules", "empty rules without sentinel"],
)
def test_members_in_memory_and_on_file(fields, tmp_path, with_sentinel, rules, in_memory, on_file):
    if not with_sentinel:
        fields.accuracy_sentinel = None
    fields.constraints = rules
    memory = members(fields.get_archive())
    fields.create_archive(str(tmp_path), str(tmp_path / "a.tar.gz"))
    assert list(memory) == in_memory
    assert list(members(str(tmp_path / "a.tar.gz"))) == on_file
    if "data_drift_constraints.json" in memory:
        assert memory["data_drift_constraints.json"] == b"{}"


def test_file_name_is_not_joined_to_the_prefix(fields, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    fields.create_archive("out", "out/a.tar.gz")
    fields.create_archive("out", "b.tar.gz")
    assert sorted(os.listdir("out")) == ["a.tar.gz"] and os.path.isfile("b.tar.gz")


class UnwritableRules:
    def to_json(self):
        return {"constraints": {"a", "b"}}


def test_failed_file_archive_keeps_the_earlier_one(fields, tmp_path):
    path = tmp_path / "a.tar.gz"
    fields.create_archive(str(tmp_path), str(path))
    before = path.read_bytes()
    fields.constraints = UnwritableRules()
    with pytest.raises(TypeError):
        fields.create_archive(str(tmp_path), str(path))
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["a.tar.gz"]


def test_failed_memory_archive_passes_the_error(fields):
    fields.constraints = UnwritableRules()
    with pytest.raises(TypeError):
        fields.get_archive()
    assert fields.ddm_properties == {"drift_model_version": VERSION}


def test_deprecated_static_writer(trained, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.warns(DeprecationWarning) as caught:
        SentinelBuilder.create_model_tar(trained.accuracy_sentinel, trained.constraints, "out", "x.tar.gz")
    [notice] = [w for w in caught if w.category is DeprecationWarning]
    assert str(notice.message) == "Call to deprecated method. This method will be removed in the next release."
    assert notice.filename == sentinel_builder.__file__
    content = members("x.tar.gz")
    assert list(content) == ["accuracy_sentinel.pkl", "ddm_properties.json", "data_drift_constraints.json"]
    assert json.loads(content["ddm_properties.json"]) == {"drift_model_version": VERSION}
    assert os.path.isdir("out")

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        SentinelBuilder.create_model_tar(None, file_name="empty.tar.gz")
    assert list(members("empty.tar.gz")) == ["ddm_properties.json"]

    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            SentinelBuilder.create_model_tar(trained.accuracy_sentinel, file_name="never.tar.gz")
    assert not os.path.exists("never.tar.gz")


# ---------------------------------------------------------------------------------------------------
# An outside reader in a fresh process


def test_archive_read_back_in_a_fresh_process(penguins, penguin_model, score, tmp_path):
    builder = SentinelBuilder(penguins, settings(score))
    path = tmp_path / "accuracy_sentinel.tar.gz"
    builder.run(persist_archive=True, path_prefix=str(tmp_path), file_name=str(path), progress_bar=False)

    rows = penguins.dropna(subset=FEATURES).sample(25, random_state=3)[FEATURES].copy()
    rows["probability"] = [list(p) for p in penguin_model.predict_proba(rows)]
    rows.to_json(tmp_path / "rows.json", orient="records")
    expected = builder.accuracy_sentinel._predict(pd.read_json(tmp_path / "rows.json", orient="records"), "probability")

    reader = textwrap.dedent(
        """
        import json, pickle, sys, tarfile
        import pandas as pd
        with tarfile.open(sys.argv[1], "r:gz") as tar:
            names = tar.getnames()
            sentinel = pickle.loads(tar.extractfile("accuracy_sentinel.pkl").read())
            properties = json.loads(tar.extractfile("ddm_properties.json").read())
            rules = json.loads(tar.extractfile("data_drift_constraints.json").read())
        rows = pd.read_json(sys.argv[2], orient="records")
        scored = sentinel._predict(rows, "probability")
        print(json.dumps({
            "names": names,
            "class": type(sentinel).__module__ + "." + type(sentinel).__qualname__,
            "properties": properties,
            "rule_names": sorted({r["name"] for r in rules["constraints"]}),
            "prediction": scored["prediction"].tolist(),
            "confidence": scored["prediction_confidence"].tolist(),
        }))
        """
    )
    out = subprocess.run(
        [sys.executable, "-c", reader, str(path), str(tmp_path / "rows.json")],
        capture_output=True, text=True, timeout=300, env=dict(os.environ),
    )
    assert out.returncode == 0, out.stderr[-3000:]
    seen = json.loads(out.stdout)
    assert seen["names"] == ["accuracy_sentinel.pkl", "ddm_properties.json", "data_drift_constraints.json"]
    assert seen["class"] == "service.core.entity.accuracy_sentinel.AccuracySentinel"
    assert seen["properties"] == {"drift_model_version": VERSION}
    assert {"value_spread_rule", "grouped_spread_rule"} <= set(seen["rule_names"])
    assert seen["prediction"] == expected["prediction"].tolist()
    assert np.allclose(seen["confidence"], expected["prediction_confidence"].tolist())


@pytest.mark.parametrize("frame, error, text", [
    (None, AttributeError, "Argument 'training_dataframe' takes a pandas DataFrame, not None: pass the frame."),
    ([[1, 2]], AttributeError, "Argument 'training_dataframe' takes a pandas DataFrame, not a list"),
    ("spark", TypeError,
     "Argument 'training_dataframe' takes a pandas DataFrame, not a pyspark.sql.DataFrame: convert it first with "
     ".toPandas()."),
], ids=["None", "a list", "a Spark frame"])
def test_a_training_table_that_is_no_pandas_frame_is_refused(spark, frame, error, text):
    """A value without column labels keeps the AttributeError that reading its labels has always raised."""
    if frame == "spark":
        frame = spark.createDataFrame([(1, 0)], "a long, y long")
    with pytest.raises(error) as raised:
        SentinelBuilder(frame, {"problem_type": "binary", "label_column": "y", "feature_columns": ["a"]})
    assert type(raised.value) is error and str(raised.value) == text
    # An inert builder reads no frame.
    assert vars(SentinelBuilder(frame, {"enable_drift": False})) == {"enable_drift": False}


@pytest.mark.parametrize("settings_value", [None, [("problem_type", "binary")]], ids=["None", "pairs"])
def test_the_validation_called_itself_refuses_settings_that_are_no_mapping(settings_value):
    """A subclass may call the validation itself: settings that are no mapping keep the AttributeError that
    reading them has always raised, as the constructor's do."""
    builder = SentinelBuilder(pd.DataFrame({"a": [1], "y": [0]}), {"enable_drift": False})
    with pytest.raises(AttributeError, match=r"^Argument 'drift_detection_input' has incorrect type \(expected a "
                                             r"mapping, got (NoneType|list)\)"):
        builder._validate_drift_input(pd.DataFrame({"a": [1], "y": [0]}), settings_value)
