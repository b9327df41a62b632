"""Accuracy sentinel: module set-up, score-output checks, slice scoring, probability features,
balancing, training (plain and with random search), run-time scoring and the search class."""
import copy
import datetime
import json
import pickle
import re
import subprocess
import sys
import textwrap
import time
import warnings

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.base import clone
from sklearn.datasets import load_breast_cancer
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score
from sklearn.model_selection import ParameterSampler, StratifiedKFold, train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.tree import DecisionTreeClassifier

from bench.reference import sentinel as reference
from tests.penguins import CATEGORIES as PENGUIN_CATEGORIES
from tests.penguins import FEATURES as PENGUIN_FEATURES
from service.core.entity.accuracy_sentinel import (
    AccuracySentinel,
    CustomRandomSearch,
    DriftException,
    DriftModelStage,
)

# pytest installs its own warning filters for every test, over the module's process-wide one; hide the
# deprecation notices as the module does in a normal process (checked in a fresh process below).
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

FIELDS = [
    "label_column",
    "feature_columns",
    "categorical_columns",
    "categorical_map",
    "training_labels",
    "predicted_labels",
    "ddm_features",
    "dd_model",
    "base_client_accuracy",
    "base_predicted_accuracy",
]
TOP_TWO = "Probability Difference Between Top Two Classes"
MISSING_LABEL = re.compile(r"^Missing Label [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def sentinel_with_labels(labels, predicted=None):
    s = AccuracySentinel("label", ["f"])
    s.training_labels = np.asarray(labels) if not isinstance(labels, np.ndarray) else labels
    if predicted is not None:
        s.predicted_labels = list(predicted)
    return s


# --------------------------------------------------------------------------------------------------
# Real data: the breast-cancer table (integer labels) and the penguins table (text labels, categories,
# missing values), each with a real scikit-learn model as the customer's model.


@pytest.fixture(scope="module")
def cancer():
    data = load_breast_cancer(as_frame=True)
    frame = data.frame.copy()
    features = list(data.feature_names[:8])
    model = LogisticRegression(max_iter=5000).fit(frame[features], frame["target"])

    def score(rows):
        return model.predict_proba(rows), model.predict(rows)

    return frame, features, model, score


@pytest.fixture(scope="module")
def penguin_scoring(penguins, penguin_model):
    def score(rows):
        # The customer's model answers in lower case; the labels are capitalised.
        return penguin_model.predict_proba(rows), np.char.lower(penguin_model.predict(rows).astype(str))

    return penguins, penguin_model, score


@pytest.fixture(scope="module")
def trained_penguins(penguin_scoring):
    frame, model, score = penguin_scoring
    sentinel = AccuracySentinel("species", PENGUIN_FEATURES, PENGUIN_CATEGORIES)
    sentinel.generate(score, frame, optimise=False, progress_bar=False)
    return sentinel


def penguin_rows(frame, model, n=40):
    rows = frame.dropna(subset=PENGUIN_FEATURES).sample(n, random_state=3).copy()
    rows["probs"] = list(model.predict_proba(rows[PENGUIN_FEATURES]))
    return rows


# --------------------------------------------------------------------------------------------------
# Module set-up


def test_load_effects_in_a_fresh_process():
    script = textwrap.dedent(
        """
        import json, warnings
        import numpy as np
        import pandas, tqdm, sklearn.ensemble, sklearn.metrics, sklearn.model_selection, sklearn.preprocessing
        shown_before = warnings.filters[0][0]
        import service.core.entity.accuracy_sentinel as m
        first = np.random.rand(4).tolist()
        np.random.seed(111)
        seeded = np.random.rand(4).tolist()
        filters_after = len(warnings.filters)
        top = warnings.filters[0]
        state = np.random.get_state()[1].tolist()
        import service.core.entity.accuracy_sentinel as again
        warnings.warn("hidden", DeprecationWarning)
        print(json.dumps({
            "first": first, "seeded": seeded, "shown_before": shown_before,
            "top": [top[0], top[1] is None, top[2].__name__, top[3] is None],
            "same_module": again is m, "filters_unchanged": len(warnings.filters) == filters_after,
            "not_reseeded": np.random.get_state()[1].tolist() == state,
        }))
        """
    )
    out = subprocess.run([sys.executable, "-W", "always::DeprecationWarning", "-c", script],
                         capture_output=True, text=True, check=True)
    result = json.loads(out.stdout.strip().splitlines()[-1])
    assert result["first"] == result["seeded"]
    assert result["shown_before"] == "always"
    assert result["top"] == ["ignore", True, "DeprecationWarning", True]
    assert result["same_module"] and result["filters_unchanged"] and result["not_reseeded"]
    assert "hidden" not in out.stderr


def test_classes_and_their_places():
    assert AccuracySentinel.__module__ == "service.core.entity.accuracy_sentinel"
    assert AccuracySentinel.__qualname__ == "AccuracySentinel"
    assert AccuracySentinel.__bases__ == (object,)
    assert isinstance(AccuracySentinel.__dict__["create_model_tar"], staticmethod)
    assert issubclass(CustomRandomSearch, sklearn.model_selection.RandomizedSearchCV)
    assert DriftException.__bases__ == (Exception,)
    assert str(DriftException("text")) == "text"
    assert all(m.name == m.value for m in DriftModelStage)
    assert DriftModelStage("STORE_DRIFT_MODEL") is DriftModelStage.STORE_DRIFT_MODEL


# A prefix test, not a version comparison: 1.1.10 and 1.1.3.post1 pass, 1.0 (no dot after the 0) does not.
@pytest.mark.parametrize(
    "version, supported",
    [
        ("1.1.3", True), ("0.24.2", True), ("1.0.2", True), ("1.1.1", True), ("1.1.10", True), ("1.3.2", True),
        ("1.1.3.post1", True),
        ("1.2.2", False), ("1.1.0", False), ("1.0", False), ("1.3.0", False), ("1.3.1", False), ("0.24", False),
    ],
    ids=["1.1.3 supported", "0.24.2 supported", "1.0.2 supported", "1.1.1 supported", "1.1.10 supported",
         "1.3.2 supported", "1.1.3.post1 supported", "1.2.2 refused", "1.1.0 refused", "1.0 refused", "1.3.0 refused",
         "1.3.1 refused", "0.24 refused"],
)
def test_scikit_learn_versions(monkeypatch, version, supported):
    monkeypatch.setattr(sklearn, "__version__", version)
    if supported:
        assert list(vars(AccuracySentinel("y", ["a"]))) == FIELDS
    else:
        with pytest.raises(DriftException) as err:
            AccuracySentinel("y", ["a"])
        assert str(err.value) == f"Unsupported version {version} of scikit-learn. Use 1.1.3."


def test_new_sentinel_fields():
    features = ["a", "b"]
    cats = ["a"]
    s = AccuracySentinel("y", features, cats)
    assert list(vars(s)) == FIELDS
    assert s.feature_columns is features and s.categorical_columns is cats
    assert s.categorical_map == {} and s.training_labels == [] and s.predicted_labels == []
    assert s.ddm_features == [] and s.dd_model is None
    assert type(s.base_client_accuracy) is int and s.base_client_accuracy == 0
    assert type(s.base_predicted_accuracy) is int and s.base_predicted_accuracy == 0
    cats.append("b")
    assert s.categorical_columns == ["a", "b"]
    assert bool(s) is True


def test_categorical_columns_omitted_or_none_give_separate_empty_lists():
    a, b = AccuracySentinel("y", ["a"]), AccuracySentinel("y", ["a"], None)
    c = AccuracySentinel(label_column="y", feature_columns=["a"], categorical_columns=None)
    assert a.categorical_columns == b.categorical_columns == c.categorical_columns == []
    assert a.categorical_columns is not b.categorical_columns
    a.categorical_columns.append("x")
    assert AccuracySentinel("y", ["a"]).categorical_columns == []
    # An index of names is stored as given (no ambiguous truth test against None).
    idx = pd.Index(["a", "b"])
    assert AccuracySentinel("y", ["a", "b"], idx).categorical_columns is idx
    # So are a dict's views: the constructor checks nothing of them (generate and _predict refuse them).
    keys, values = {"a": "a", "b": "b"}.keys(), {"a": "a"}.values()
    s = AccuracySentinel("y", keys, values)
    assert s.feature_columns is keys and s.categorical_columns is values


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), (("y",), {}), (("y", ["a"], [], 1), {}), (("y", ["a"]), {"other": 1})],
    ids=["no arguments", "label only", "an argument too many", "unknown keyword"],
)
def test_constructor_argument_errors(args, kwargs):
    with pytest.raises(TypeError):
        AccuracySentinel(*args, **kwargs)


def small_training_table(**columns):
    return pd.DataFrame({"a": np.arange(20.0), "b": np.arange(20.0) % 7, "y": np.arange(20) % 2, **columns})


def small_scoring_table(**columns):
    return small_training_table(probs=[np.array([0.4, 0.6])] * 20, **columns)


def refused_before_any_work(args, fields, entry, keywords, table, error):
    """Runs `entry` ("constructor", "generate" or "_predict") of AccuracySentinel(*args) with `fields` set after
    construction, and returns the error it raised, having checked that the score function was never called
    and that neither the sentinel nor the table changed."""
    score = RecordingScore()
    original = table.copy()
    with pytest.raises(error) as err:
        s = AccuracySentinel(*args)
        vars(s).update(fields)
        before = copy.deepcopy(vars(s))
        if entry == "generate":
            s.generate(**{"score": score, "input_df": table, "optimise": False, "progress_bar": False, **keywords})
        elif entry == "_predict":
            s._predict(table, keywords.get("probability_column_name", "probs"))
    assert type(err.value) is error
    assert entry == "constructor" or vars(s) == before
    assert score.calls == []
    pd.testing.assert_frame_equal(table, original)
    return err.value


FEATURE_TEXT = "Argument 'feature_columns' takes a list of column names, not a single str ('ab'): pass ['ab']."
FITTED_PIPELINE = make_pipeline(LogisticRegression()).fit(small_training_table()[["a"]], small_training_table()["y"])

# (the constructor's arguments, fields set after construction, the entry and its keywords, the error and its text)
WRONG_SHAPED_ARGUMENTS = [
    (("y", "ab"), {}, "constructor", {}, TypeError, FEATURE_TEXT),
    (("y", ["a"], "ab"), {}, "constructor", {}, TypeError,
     "Argument 'categorical_columns' takes a list of column names, not a single str ('ab'): pass ['ab']."),
    (("y", ["a"], 3), {}, "constructor", {}, TypeError,
     "Argument 'categorical_columns' has incorrect type (expected a list of column names, got int)"),
    (("y", ["a"]), {"feature_columns": "ab"}, "generate", {}, TypeError, FEATURE_TEXT),
    (("y", ["a"]), {"feature_columns": "ab"}, "_predict", {}, TypeError, FEATURE_TEXT),
    (("y", ["a"]), {}, "generate", {"batch_size": "100"}, TypeError,
     "Argument 'batch_size' has incorrect type (expected an integer, got str '100'): pass the number itself, 100, "
     "not its text"),
    (("y", ["a"]), {}, "generate", {"batch_size": 100.0}, TypeError,
     "Argument 'batch_size' has incorrect type (expected an integer, got float)"),
    (("y", ["a"]), {}, "generate", {"batch_size": 0}, ValueError, "batch_size must be a positive number of rows, got 0"),
    # a fitted model given in place of its score function
    (("y", ["a"]), {}, "generate", {"score": FITTED_PIPELINE}, TypeError,
     "Argument 'score' has incorrect type (expected a callable, got Pipeline): the score is the customer's score "
     "function, a callable that takes a frame of feature rows and returns (probabilities, predictions); pass a "
     "function such as lambda rows: (model.predict_proba(rows), model.predict(rows)), not the model itself."),
    (("y", ["a"]), {}, "generate", {"score": "model.predict"}, TypeError,
     "Argument 'score' has incorrect type (expected a callable, got str): the score is the customer's score "
     "function, a callable that takes a frame of feature rows and returns (probabilities, predictions); pass a "
     "function such as lambda rows: (model.predict_proba(rows), model.predict(rows)), not the model itself."),
    ((["y"], ["a"]), {}, "constructor", {}, TypeError,
     "Argument 'label_column' takes one column name, not a list (['y']): pass the name itself, 'y'."),
    ((["y", "z"], ["a"]), {}, "constructor", {}, TypeError,
     "Argument 'label_column' takes one column name, not a list (['y', 'z']): pass the name itself."),
    ((None, ["a"]), {}, "constructor", {}, TypeError,
     "Argument 'label_column' takes one column name, not None: pass the column's name."),
    (({"y"}, ["a"]), {}, "constructor", {}, TypeError,
     "Argument 'label_column' takes one column name, not a set ({'y'}): pass the name itself."),
    (("y", ["a"]), {"label_column": ["y"]}, "generate", {}, TypeError,
     "A column name of the training table must be a single label, got list: ['y']"),
    (("y", ["a"]), {}, "_predict", {"probability_column_name": ["probs"]}, TypeError,
     "Argument 'probability_column_name' takes one column name, not a list (['probs']): pass the name itself, "
     "'probs'."),
]


@pytest.mark.parametrize(
    "args, fields, entry, keywords, error, text", WRONG_SHAPED_ARGUMENTS,
    ids=["features as one text", "categoricals as one text", "categoricals as a number",
         "features changed to one text, training", "features changed to one text, scoring", "batch size as text",
         "batch size as a float", "batch size zero", "the model as score", "a text as score", "label as a list", "label as a list of two", "label none",
         "label as a set", "label changed to a list, training", "probability column as a list"],
)
def test_arguments_of_the_wrong_shape_are_refused_before_any_work(args, fields, entry, keywords, error, text):
    table = small_scoring_table() if entry == "_predict" else small_training_table()
    assert str(refused_before_any_work(args, fields, entry, keywords, table, error)) == text


HOLDS = "it holds 'a', 'b', 'y'"
SCORING_HOLDS = "it holds 'a', 'b', 'y', 'probs'"
SPELLING = ". Check the name's spelling and letter case."

# (the constructor's arguments, the entry, the table, the error and its text)
TABLE_COLUMNS = [
    (("health", ["a", "b"]), "generate", small_training_table(),
     KeyError, "The training table has no column 'health', the label column; " + HOLDS + SPELLING),
    (("y", ["a", "agee"]), "generate", small_training_table(),
     KeyError, "The training table has no column 'agee', a feature column; " + HOLDS + SPELLING),
    (("y", ["a"], ["b"]), "generate", small_training_table(),
     KeyError, "The categorical column 'b' is not one of the feature columns: the sentinel encodes feature columns "
               "only. List it in feature_columns too, or leave it out of categorical_columns."),
    (("y", ["a", "b"]), "generate", small_training_table().set_axis(["a", "b", "b"], axis=1).assign(y=1),
     ValueError, "The training table has 2 columns named 'b', a feature column; rename or drop all but one of them."),
    (("y", ["a", "b"]), "generate", small_training_table().set_axis(["a", "y", "y"], axis=1).assign(b=1.0),
     ValueError, "The training table has 2 columns named 'y', the label column; rename or drop all but one of them."),
    (("y", ["a", "age"]), "_predict", small_scoring_table(),
     KeyError, "The scoring table has no column 'age', a feature column; " + SCORING_HOLDS + SPELLING),
    (("y", ["a", "b"]), "_predict", small_scoring_table().rename(columns={"probs": "probabilities"}),
     KeyError, "The scoring table has no column 'probs', the probability column; it holds 'a', 'b', 'y', "
               "'probabilities'" + SPELLING),
    (("y", ["a", "b"]), "_predict", small_scoring_table().set_axis(["a", "b", "a", "probs"], axis=1),
     ValueError, "The scoring table has 2 columns named 'a', a feature column; rename or drop all but one of them."),
    (("y", ["a", "b"]), "_predict", small_scoring_table().set_axis(["a", "b", "probs", "probs"], axis=1),
     ValueError, "The scoring table has 2 columns named 'probs', the probability column; rename or drop all but one of them."),
]


@pytest.mark.parametrize(
    "args, entry, table, error, text", TABLE_COLUMNS,
    ids=["no label column", "a feature missing", "a categorical column that is no feature", "a feature held twice",
         "the label held twice", "a feature missing in scoring", "no probability column",
         "a feature held twice in scoring", "the probability column held twice"],
)
def test_columns_a_table_lacks_or_holds_twice_are_named_before_any_work(args, entry, table, error, text):
    raised = refused_before_any_work(args, {}, entry, {}, table, error)
    assert (raised.args[0] if error is KeyError else str(raised)) == text


# --------------------------------------------------------------------------------------------------
# Score-output checks


def bad_cell(rows, at, value):
    """`rows` x 2 probabilities in range but for `value` at flat position `at`."""
    p = np.full((rows, 2), 0.5)
    p.flat[at] = value
    return p


OUTSIDE = "The probabilities output of score function does not lie between 0 and 1."


@pytest.mark.parametrize(
    "probabilities, rows, message",
    [
        ([[0.5, 0.5]] * 3, 3, "The probabilities output of score function is not of type numpy.ndarray."),
        (np.full((3, 3), 0.3), 3, "The shape of probabilities output of score function is (3, 3) but should be (3, 2)"),
        (np.full(3, 0.3), 3, "The shape of probabilities output of score function is (3,) but should be (3, 2)"),
        (np.full((2, 2), 0.3), 3, "The shape of probabilities output of score function is (2, 2) but should be (3, 2)"),
        (np.array([[0.2, 0.8], [1.0000001, 0.0], [0.5, 0.5]]), 3, OUTSIDE),
        (np.array([[0.2, 0.8], [-0.1, 0.0], [0.5, 0.5]]), 3, OUTSIDE),
        (np.array([[0.2, 0.8], [np.nan, 0.0], [0.5, 0.5]]), 3, OUTSIDE),
        # The check scans the values in blocks: a bad value in the last cell of the output, or in the last
        # cell of a full block with more to follow, must not be skipped.
        (np.array([[0.2, 0.8], [0.0, 1.5]]), 2, OUTSIDE),
        (np.array([[0.2, 0.8], [0.0, np.nan]]), 2, OUTSIDE),
        (bad_cell(600, 1023, 1.5), 600, OUTSIDE),
        (bad_cell(600, 1023, np.nan), 600, OUTSIDE),
        (np.array([["0.2", "x"], ["0", "1"], ["1", "1"]]), 3, "The probabilities output of score function is of type `str96` which can not be cast to float."),
    ],
    ids=["list", "too many columns", "one dimension", "too few rows", "above 1", "below 0", "NaN",
         "above 1 in the last cell", "NaN in the last cell", "above 1 at the end of a block",
         "NaN at the end of a block", "texts"],
)
def test_probability_check_refusals(probabilities, rows, message):
    s = sentinel_with_labels([0, 1])
    with pytest.raises(Exception) as err:
        s._validate_score_probabilities(probabilities, rows)
    assert type(err.value) is Exception
    assert str(err.value) == message


def test_probability_conversion_failure_keeps_the_cause():
    s = sentinel_with_labels([0, 1])
    with pytest.raises(Exception) as err:
        s._validate_score_probabilities(np.array([["a", "b"]]), 1)
    assert isinstance(err.value.__context__, ValueError)


def test_probability_check_accepts_and_converts():
    s = sentinel_with_labels([0, 1])
    given = np.array([["0", "1"], ["0.25", "0.75"]])
    out = s._validate_score_probabilities(given, 2)
    assert out.dtype == np.float64 and out.tolist() == [[0.0, 1.0], [0.25, 0.75]]
    exact = np.array([[0.0, 1.0]])
    converted = s._validate_score_probabilities(exact, 1)
    assert converted is not exact and converted.tolist() == [[0.0, 1.0]]
    # Other conversion errors pass through unchanged.
    with pytest.raises(TypeError):
        s._validate_score_probabilities(np.array([[{}, 0.5]], dtype=object), 1)


@pytest.mark.parametrize(
    "labels, predictions, error, message",
    [
        ([0, 1], [0, 1, 0], Exception, "The predictions output of score function is not of type numpy.ndarray."),
        ([0, 1], np.array([[0], [1], [0]]), Exception, "The shape of predictions output of score function is (3, 1) but should be (3,)"),
        ([0, 1], np.array(["0", "x", "1"]), Exception, "The predictions output of score function is of type 'str32' and can not be cast to training labels' type 'int64'."),
        ([0, 1], np.array([0, 2, 5]), DriftException, "The model predictions [0 2 5] are different from class names [0, 1] in the training data"),
        (np.array(["Adelie", "Gentoo"], dtype=object), np.array(["adelie", "chinstrap", "gentoo"]), DriftException,
         "The model predictions ['adelie' 'chinstrap' 'gentoo'] are different from class names ['Adelie', 'Gentoo'] in the training data"),
        (np.array(["a", "b"], dtype=object), np.array([1, 2, 1]), DriftException,
         "The model predictions ['1' '2'] are different from class names ['a', 'b'] in the training data"),
        ([0.5, 1.5], np.array([0.5, np.nan, 1.5]), DriftException, "The model predictions [0.5 1.5 nan] are different from class names [0.5, 1.5] in the training data"),
    ],
    ids=["list", "two dimensions", "texts for integer labels", "unknown classes", "unknown text classes",
         "numbers for text labels", "NaN prediction"],
)
def test_prediction_check_refusals(labels, predictions, error, message):
    s = sentinel_with_labels(labels)
    with pytest.raises(Exception) as err:
        s._validate_score_predictions(predictions, 3)
    assert type(err.value) is error
    assert str(err.value) == message


@pytest.mark.parametrize(
    "labels, predictions, expected",
    [
        # Floating-point predictions of integer labels are converted; a fraction is truncated to a class.
        ([0, 1], np.array([0.0, 1.0, 0.7]), [0, 1, 0]),
        ([0, 1], np.array([True, False, True]), [1, 0, 1]),
        # Text labels ignore letter case, and the customer's letter case is kept.
        (np.array(["Adelie", "Gentoo"], dtype=object), np.array(["adelie", "GENTOO", "Adelie"], dtype=object), ["adelie", "GENTOO", "Adelie"]),
        # Text labels that are not str objects are compared by their text.
        (np.array([0, 1], dtype=object), np.array([1, 0, 1]), ["1", "0", "1"]),
    ],
    ids=["reals for integer labels", "truth values for integer labels", "texts in other letter case",
         "object labels compared by text"],
)
def test_prediction_check_accepts_and_converts(labels, predictions, expected):
    s = sentinel_with_labels(labels)
    out = s._validate_score_predictions(predictions, 3)
    assert out.tolist() == expected
    assert out is not predictions


def test_prediction_check_with_many_distinct_values():
    labels = np.arange(100)
    s = sentinel_with_labels(labels)
    preds = np.random.default_rng(1).integers(0, 100, 5000)
    assert (s._validate_score_predictions(preds, 5000) == preds).all()
    preds[4321] = 100
    with pytest.raises(DriftException):
        s._validate_score_predictions(preds, 5000)


def test_prediction_check_skips_membership_without_labels():
    s = AccuracySentinel("y", ["a"])
    assert s._validate_score_predictions(np.array([7.0, 8.0]), 2).tolist() == [7.0, 8.0]


# --------------------------------------------------------------------------------------------------
# Scoring in slices


class RecordingScore:
    def __init__(self, labels=(0, 1)):
        self.calls = []
        self.labels = np.asarray(labels)

    def __call__(self, rows):
        self.calls.append(rows)
        n = len(rows)
        p = (np.arange(n) % 10) / 10.0
        return np.column_stack((1 - p, p)), self.labels[(np.arange(n) % 3 == 0).astype(int)]


def test_split_and_score_slices_rows_and_joins_them(capsys):
    s = sentinel_with_labels([0, 1])
    table = pd.DataFrame({"a": np.arange(12001), "b": np.arange(12001) * 2.0})
    score = RecordingScore()
    probs, preds = s._split_and_score(score, table, 5000, True)
    assert [len(c) for c in score.calls] == [5000, 5000, 2001]
    assert score.calls[1].index[0] == 5000 and score.calls[1].index[-1] == 9999
    assert list(score.calls[0].columns) == ["a", "b"]
    assert probs.shape == (12001, 2) and preds.shape == (12001,)
    expected_p = np.vstack([score(c)[0] for c in score.calls[:3]])
    assert np.array_equal(probs, expected_p)
    out = capsys.readouterr().out
    assert "Scoring training dataframe..." in out and "12001/12001" in out and "rows" in out


def text_score_of_growing_width(rows):
    # Slices that see only the short class give a narrower text type than later ones.
    p = np.where(rows["a"].to_numpy() < 7, 0.2, 0.9)
    labels = np.where(p > 0.5, "Chinstrap", "a")
    return np.column_stack((1 - p, p)), labels


@pytest.mark.parametrize(
    "labels, score, rows, batch",
    [
        ([0, 1], RecordingScore(), 10, 3),
        ([0, 1], RecordingScore(), 9, 3),
        ([0, 1], RecordingScore(), 8, 4),
        ([0, 1], lambda r: (np.asfortranarray(np.full((len(r), 2), 0.5)), np.ones(len(r), dtype=int)), 10, 4),
        # A strided view and a narrower integer type: converted copies, joined the same way.
        ([0, 1], lambda r: (np.linspace(0, 1, 2 * len(r)).reshape(len(r), 2)[:, ::-1], np.ones(len(r), dtype=np.int8)), 7, 2),
        (np.array(["a", "Chinstrap"], dtype=object), text_score_of_growing_width, 12, 5),
        (np.array(["A", "chinstrap"], dtype=object), text_score_of_growing_width, 12, 5),
    ],
    ids=["batches with a rest", "whole batches", "two batches", "Fortran-ordered probabilities",
         "strided view and int8", "texts of growing width", "texts in other letter case"],
)
def test_split_and_score_equals_the_pandas_reference(labels, score, rows, batch):
    s = sentinel_with_labels(labels)
    table = pd.DataFrame({"a": np.arange(rows)})
    probs, preds = s._split_and_score(score, table, batch, False)
    ref_probs, ref_preds = reference.split_and_score(
        score, table, batch, s._validate_score_probabilities, s._validate_score_predictions
    )
    assert probs.dtype == ref_probs.dtype and preds.dtype == ref_preds.dtype
    np.testing.assert_array_equal(probs, ref_probs)
    np.testing.assert_array_equal(preds, ref_preds)


# The joined result of any scoring is the one stacking of every checked slice (NumPy's vstack and hstack),
# whether the slices are copied into one array sized for the table or, where their layouts differ (text
# predictions of another width), stacked at the end. Each label kind: the training labels and how the score
# function returns the predicted labels of a slice, given their positions in the training labels.
LABEL_KINDS = {
    "int": (np.array([0, 1]), lambda labels, at: labels[at]),
    "bool": (np.array([False, True]), lambda labels, at: labels[at]),
    "texts of one width": (np.array(["x", "y"], dtype=object), lambda labels, at: labels[at].astype(str)),
    "texts of two widths": (np.array(["no", "yes"], dtype=object), lambda labels, at: labels[at].astype(str)),
    "texts of three widths": (np.array(["a", "bb", "ccc"], dtype=object), lambda labels, at: labels[at].astype(str)),
    "object texts": (np.array(["no", "yes"], dtype=object), lambda labels, at: labels[at]),
    "category codes": (np.array([0, 1, 2]),
                       lambda labels, at: pd.Categorical.from_codes(at, ["a", "b", "c"]).codes),
}
# Which training label each row is predicted as, from its position, the batch size and the table's rows. In
# the text kinds the first label is the shortest and the last the longest.
LABEL_PATTERNS = {
    "mixed": lambda pos, batch, n, k: pos % k,
    "one label only": lambda pos, batch, n, k: np.zeros_like(pos),
    "first slice differs from the second": lambda pos, batch, n, k: np.where(pos < batch, 0, k - 1),
    "another width in the middle": lambda pos, batch, n, k: np.where(pos // batch == (n - 1) // batch // 2, 0, k - 1),
    "another width at the end": lambda pos, batch, n, k: np.where(pos // batch == (n - 1) // batch, 0, k - 1),
}


class SubclassOfNdarray(np.ndarray):
    pass


PROBABILITY_KINDS = {
    "float64": lambda p: p,
    "float32": lambda p: p.astype(np.float32),
    "Fortran-ordered": np.asfortranarray,
    # Its checked slices keep the subclass, so they are stacked by NumPy at the end, not copied.
    "ndarray subclass": lambda p: p.view(SubclassOfNdarray),
}


def sliced_score(kind, pattern, probabilities, batch, n):
    labels, predicted = LABEL_KINDS[kind]

    def score(rows):
        pos = rows["pos"].to_numpy()
        at = LABEL_PATTERNS[pattern](pos, batch, n, len(labels))
        p = np.column_stack([(pos + j) % (n + 1) / (n + 1) for j in range(len(labels))])
        return PROBABILITY_KINDS[probabilities](p), predicted(labels, at)

    return score


@pytest.mark.parametrize("probabilities", list(PROBABILITY_KINDS))
@pytest.mark.parametrize("pattern", list(LABEL_PATTERNS))
@pytest.mark.parametrize("kind", list(LABEL_KINDS))
def test_split_and_score_returns_the_stacking_of_every_checked_slice(kind, pattern, probabilities):
    s = sentinel_with_labels(LABEL_KINDS[kind][0])
    for n in (1, 3, 23, 240):
        table = pd.DataFrame({"pos": np.arange(n)})
        for batch in sorted({b for b in (1, 2, 3, 7, 10, n - 1, n, n + 5) if b >= 1}):
            score = sliced_score(kind, pattern, probabilities, batch, n)
            probs, preds = s._split_and_score(score, table, batch, False)
            ref_probs, ref_preds = reference.split_and_score(
                score, table, batch, s._validate_score_probabilities, s._validate_score_predictions
            )
            where = f"{n} rows in slices of {batch}"
            assert (probs.shape, probs.dtype) == (ref_probs.shape, ref_probs.dtype), where
            assert (preds.shape, preds.dtype) == (ref_preds.shape, ref_preds.dtype), where
            np.testing.assert_array_equal(probs, ref_probs, err_msg=where)
            np.testing.assert_array_equal(preds, ref_preds, err_msg=where)


def yes_no_training(n):
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n)})
    frame["y"] = np.where(frame.a + rng.normal(size=n) > 0, "yes", "no")
    model = DecisionTreeClassifier(max_depth=2, random_state=0).fit(frame[["a", "b"]], frame["y"])
    return frame, lambda rows: (model.predict_proba(rows), model.predict(rows))


@pytest.mark.parametrize("rows, batch_size", [(1500, 10), (1610, 10), (1700, 10), (1610, 3)])
def test_generate_in_small_slices_with_text_labels_trains_as_in_whole_ones(rows, batch_size):
    # "no" and "yes" come back as texts of two widths, so some slices differ from others.
    frame, score = yes_no_training(rows)
    sliced = AccuracySentinel("y", ["a", "b"])
    sliced.generate(score, frame, optimise=False, progress_bar=False, batch_size=batch_size)
    whole = AccuracySentinel("y", ["a", "b"])
    whole.generate(score, frame, optimise=False, progress_bar=False)
    assert (sliced.base_client_accuracy, sliced.base_predicted_accuracy) == (
        whole.base_client_accuracy, whole.base_predicted_accuracy)
    assert sliced.predicted_labels == whole.predicted_labels


@pytest.mark.parametrize("progress_bar", [False, None, 0], ids=["false", "none", "zero"])
def test_split_and_score_without_bar_prints_nothing(capsys, progress_bar):
    s = sentinel_with_labels([0, 1])
    table = pd.DataFrame({"a": range(10)})
    score = RecordingScore()
    s._split_and_score(score, table, 100, progress_bar)
    assert [len(c) for c in score.calls] == [10]
    assert capsys.readouterr().out == ""


def test_split_and_score_empty_table(capsys):
    s = sentinel_with_labels([0, 1])
    score = RecordingScore()
    assert s._split_and_score(score, pd.DataFrame({"a": []}), 5000, True) == (None, None)
    assert score.calls == []
    assert "Scoring training dataframe..." in capsys.readouterr().out


SCORE_CONTRACT = ("The score function must return (probabilities, predictions): two NumPy arrays, the probabilities "
                  "of shape (rows, classes) and the predictions of shape (rows,); it returned ")
P1, Y1 = np.array([[0.5, 0.5]]), np.array([1])


@pytest.mark.parametrize(
    "result, error, message",
    [
        (lambda: [P1, Y1], None, None),
        (lambda: (p for p in (P1, Y1)), None, None),
        (lambda: None, TypeError, SCORE_CONTRACT + "None."),
        (lambda: 5, TypeError, SCORE_CONTRACT + "a value of type int."),
        (lambda: np.zeros((1, 2)), ValueError, SCORE_CONTRACT + "a single NumPy array of shape (1, 2)."),
        (lambda: np.zeros((2, 2)), ValueError, SCORE_CONTRACT + "a single NumPy array of shape (2, 2)."),
        (lambda: (P1, Y1, 3), ValueError, SCORE_CONTRACT + "a tuple of 3 items (numpy.ndarray, numpy.ndarray, int)."),
        (lambda: [P1], ValueError, SCORE_CONTRACT + "a list of 1 item (numpy.ndarray)."),
        (lambda: (), ValueError, SCORE_CONTRACT + "a tuple of 0 items."),
        (lambda: tuple([Y1] * 7), ValueError, SCORE_CONTRACT + "a tuple of 7 items (" + "numpy.ndarray, " * 5 + "...)."),
        # Other iterables keep Python's own unpacking.
        (lambda: iter((P1, Y1, 3)), ValueError, "too many values to unpack (expected 2)"),
    ],
    ids=["list of two", "iterator of two", "None", "a number", "one array", "one array of two rows", "three values",
         "one value in a list", "empty tuple", "many values", "iterator of three"],
)
def test_split_and_score_takes_exactly_two_results(result, error, message):
    s = sentinel_with_labels([0, 1])
    table = pd.DataFrame({"a": [1]})
    if error is None:
        probs, preds = s._split_and_score(lambda rows: result(), table, 10, False)
        assert probs.tolist() == [[0.5, 0.5]] and preds.tolist() == [1]
    else:
        with pytest.raises(error) as err:
            s._split_and_score(lambda rows: result(), table, 10, False)
        assert str(err.value) == message


def test_split_and_score_checks_probabilities_before_predictions_and_stops_at_a_bad_slice():
    s = sentinel_with_labels([0, 1])
    table = pd.DataFrame({"a": range(6)})
    seen = []

    def score(rows):
        seen.append(len(rows))
        if len(seen) == 2:
            return [[0.5, 0.5]], "not an array either"
        return np.full((len(rows), 2), 0.5), np.zeros(len(rows), dtype=int)

    with pytest.raises(Exception, match="probabilities output of score function is not of type numpy.ndarray"):
        s._split_and_score(score, table, 2, False)
    assert seen == [2, 2]


@pytest.mark.parametrize(
    "batch_size, error",
    [(0, ValueError), (-3, ValueError), (2**64, ValueError), (2.0, TypeError), ("5", TypeError), (True, TypeError),
     (np.array([3]), TypeError)],
    ids=["zero", "negative", "beyond 64 bits", "float", "text", "a truth value", "an array"],
)
def test_split_and_score_refuses_a_batch_size_that_is_no_row_count(batch_size, error):
    s = sentinel_with_labels([0, 1])
    score = RecordingScore()

    def never_an_empty_slice(rows):
        # A loop that stepped by no rows would call this forever: it fails the test instead.
        assert len(rows) > 0, "the scoring loop took a step of no rows"
        return score(rows)

    with pytest.raises(error):
        s._split_and_score(never_an_empty_slice, pd.DataFrame({"a": range(3)}), batch_size, False)
    assert score.calls == []


@pytest.mark.parametrize("batch_size", [3, 2**63 - 1, np.int64(2**63 - 1)],
                         ids=["equal to the rows", "largest int64", "largest numpy int64"])
def test_split_and_score_batch_beyond_the_table_takes_it_in_one_call(batch_size):
    score = RecordingScore()
    sentinel_with_labels([0, 1])._split_and_score(score, pd.DataFrame({"a": range(3)}), batch_size, False)
    assert [len(rows) for rows in score.calls] == [3]


# --------------------------------------------------------------------------------------------------
# Probability features and predicted labels


def test_predicted_labels_two_classes():
    s = sentinel_with_labels(np.array(["a", "b"], dtype=object))
    assert s._get_predicted_labels(np.array([[0.2, 0.8], [0.9, 0.1]]), np.array(["b", "b"])) == ["a", "b"]
    # A tied row is skipped; the next row decides.
    assert s._get_predicted_labels(np.array([[0.5, 0.5], [0.3, 0.7]]), np.array(["a", "a"])) == ["b", "a"]


def test_predicted_labels_all_rows_tied():
    s = sentinel_with_labels(np.array(["a", "b"], dtype=object))
    out = s._get_predicted_labels(np.full((4, 2), 0.5), np.array(["a"] * 4))
    assert all(MISSING_LABEL.match(x) for x in out) and out[0] != out[1]


@pytest.mark.parametrize(
    "probabilities, predictions, expected",
    [
        # Every row's top column is 0 and names the same class: the other two stay open.
        ([[0.6, 0.3, 0.1], [0.5, 0.4, 0.1]], ["x", "x"], ["x", None, None]),
        # Column 0 is x, column 1 is y: the last column takes the remaining label and the walk ends.
        ([[0.6, 0.3, 0.1], [0.1, 0.8, 0.1], [0.1, 0.1, 0.8]], ["x", "y", "y"], ["x", "y", "z"]),
        # A later row whose top column is filled and whose prediction is new overwrites the column.
        ([[0.6, 0.3, 0.1], [0.7, 0.2, 0.1]], ["x", "y"], ["y", None, None]),
        # Rows beyond the shorter input are not read.
        ([[0.6, 0.3, 0.1], [0.1, 0.8, 0.1]], ["x"], ["x", None, None]),
    ],
    ids=["same top column", "last column takes the rest", "later row overwrites", "shorter predictions"],
)
def test_predicted_labels_three_classes(probabilities, predictions, expected):
    s = sentinel_with_labels(np.array(["x", "y", "z"], dtype=object))
    out = s._get_predicted_labels(np.array(probabilities), np.array(predictions))
    for got, want in zip(out, expected):
        assert MISSING_LABEL.match(got) if want is None else got == want


def test_predicted_labels_remaining_text_label_ignores_letter_case():
    s = sentinel_with_labels(np.array(["Adelie", "Chinstrap", "Gentoo"], dtype=object))
    probs = np.array([[0.8, 0.1, 0.1], [0.1, 0.1, 0.8]])
    out = s._get_predicted_labels(probs, np.array(["adelie", "gentoo"]))
    assert out == ["adelie", "Chinstrap", "gentoo"]


def test_predicted_labels_integer_classes_keep_their_type():
    s = sentinel_with_labels(np.array([0, 1]))
    out = s._get_predicted_labels(np.array([[0.1, 0.9]]), np.array([1]))
    assert out == [0, 1]
    frame = s.__class__._get_probability_dataframe(sentinel_with_labels([0, 1], out), np.array([[0.1, 0.9]]))
    assert list(frame.columns) == ["Probability of Class '0'", "Probability of Class '1'", TOP_TWO]


@pytest.mark.parametrize(
    "matrix",
    [
        np.array([[0.1, 0.6, 0.3], [0.5, 0.5, 0.0], [0.0, 0.0, 1.0]]),
        np.array([[np.nan, 0.2, 0.1], [np.inf, np.inf, 0], [-np.inf, -np.inf, -np.inf], [1.0, np.nan, np.nan]]),
        np.random.default_rng(3).random((500, 4)),
        np.asfortranarray(np.random.default_rng(4).random((50, 3))),
        np.array([[1, 3, 2], [4, 4, 0]]),  # integers take the library route
    ],
    ids=["ties", "NaN and infinities", "random", "Fortran order", "integers"],
)
def test_probability_dataframe_matches_sorting(matrix):
    s = sentinel_with_labels(list(range(matrix.shape[1])), predicted=[f"c{i}" for i in range(matrix.shape[1])])
    frame = s._get_probability_dataframe(matrix)
    assert list(frame.columns) == [f"Probability of Class 'c{i}'" for i in range(matrix.shape[1])] + [TOP_TWO]
    assert list(frame.index) == list(range(len(matrix)))
    np.testing.assert_array_equal(frame[TOP_TWO].to_numpy(), reference.top_two_difference(matrix))
    np.testing.assert_array_equal(frame.iloc[:, :-1].to_numpy(), matrix)


def test_probability_dataframe_errors_of_the_libraries():
    s = sentinel_with_labels([0, 1], predicted=[0, 1])
    with pytest.raises(ValueError):
        s._get_probability_dataframe(np.full((2, 3), 0.3))
    one = sentinel_with_labels([0], predicted=[0])
    with pytest.raises(IndexError):
        one._get_probability_dataframe(np.full((2, 1), 1.0))


# --------------------------------------------------------------------------------------------------
# Class balancing


def balance_input(correct, incorrect, seed=0):
    rng = np.random.default_rng(seed)
    y = np.array([1] * correct + [0] * incorrect)
    rng.shuffle(y)
    n = len(y)
    train = pd.DataFrame({"code": rng.integers(0, 4, n), "x": rng.random(n), "p": rng.random(n)})
    return train, pd.Series(y)


@pytest.mark.parametrize(
    "correct, incorrect, minority, total",
    [(8, 2, 0, 16), (7, 3, 0, 14), (2, 5, 1, 10), (4, 4, 1, 8), (300, 17, 0, 600)],
    ids=["few incorrect", "some incorrect", "few correct", "even classes", "many rows few incorrect"],
)
def test_balance_matches_the_pandas_reference(correct, incorrect, minority, total):
    s = AccuracySentinel("y", ["x"])
    train, y = balance_input(correct, incorrect)
    train_copy, y_copy = train.copy(), y.copy()
    global_state = np.random.get_state()[1].copy()
    table, target = s._balance_data(train, y)
    # The rows are drawn from a generator of the call's own: NumPy's global one is left where it was.
    assert np.array_equal(global_state, np.random.get_state()[1])
    ref_table, ref_target = reference.balance(train, y)
    pd.testing.assert_frame_equal(table, ref_table)
    pd.testing.assert_series_equal(target, ref_target)
    assert len(table) == total and (target == minority).sum() == total // 2
    pd.testing.assert_frame_equal(train, train_copy)
    pd.testing.assert_series_equal(y, y_copy)
    assert list(table.index) == list(range(total))


def test_balance_draws_distinct_minority_rows():
    s = AccuracySentinel("y", ["x"])
    train, y = balance_input(7, 3)
    table, target = s._balance_data(train, y)
    drawn = table.iloc[10:11]
    minority_rows = train[y == 0]
    assert (minority_rows == drawn.iloc[0]).all(axis=1).sum() == 1
    assert target.iloc[10] == 0
    train, y = balance_input(50, 21)
    table, _ = s._balance_data(train, y)
    assert not table.iloc[71:71 + (50 - 42)].duplicated().any()


@pytest.mark.parametrize(
    "correct, incorrect, message",
    [
        (5, 0, "There are no incorrect predictions from the client model. The client model seems to be over-fitted. Please retry this configuration after re-training client model."),
        (0, 5, "There are no correct predictions from the client model. The client model seems to be under-fitted. Please retry this configuration after re-training client model."),
        (0, 0, "There are no incorrect predictions from the client model. The client model seems to be over-fitted. Please retry this configuration after re-training client model."),
    ],
    ids=["all correct", "all incorrect", "no rows"],
)
def test_balance_refuses_one_class(correct, incorrect, message):
    s = AccuracySentinel("y", ["x"])
    train, y = balance_input(correct, incorrect)
    with pytest.raises(DriftException) as err:
        s._balance_data(train, y)
    assert str(err.value) == message


def test_balance_uses_target_numbers_as_row_positions():
    s = AccuracySentinel("y", ["x"])
    train = pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0]})
    with pytest.raises(IndexError, match="out-of-bounds"):
        s._balance_data(train, pd.Series([1, 1, 1, 0], index=[0, 1, 2, 9]))


def test_balance_in_two_fresh_processes_draws_the_same_rows():
    script = textwrap.dedent(
        """
        import numpy as np, pandas as pd
        from service.core.entity.accuracy_sentinel import AccuracySentinel
        y = pd.Series([1] * 20 + [0] * 7)
        train = pd.DataFrame({"x": np.arange(27)})
        table, _ = AccuracySentinel("y", ["x"])._balance_data(train, y)
        print(table["x"].tolist())
        """
    )
    runs = [subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout for _ in range(2)]
    assert runs[0] == runs[1] and runs[0].strip()
    # ... and the same rows as in this process, whatever it has drawn from NumPy before.
    np.random.rand(5)
    table, _ = AccuracySentinel("y", ["x"])._balance_data(pd.DataFrame({"x": np.arange(27)}), pd.Series([1] * 20 + [0] * 7))
    assert runs[0].strip() == str(table["x"].tolist())


# --------------------------------------------------------------------------------------------------
# Training


NO_SCORE = pd.DataFrame({"a": [1.0, 2.0]})


@pytest.mark.parametrize(
    "score, error",
    [
        (None, Exception), (0, Exception), ("", Exception), ([], Exception), (np.array([]), Exception),
        # No truth value to take: no score function either, refused as any value that cannot be called.
        (NO_SCORE, TypeError), (NO_SCORE.iloc[:0], TypeError), (NO_SCORE["a"], TypeError), (pd.NA, TypeError),
        (np.array([1, 2]), TypeError), ([1], TypeError),
    ],
    ids=["None", "zero", "empty text", "empty list", "empty array", "frame", "empty frame", "series", "pd.NA",
         "array of two", "list"],
)
def test_generate_refuses_what_is_no_score_function(cancer, score, error):
    frame, features, _, _ = cancer
    s = AccuracySentinel("target", features)
    before = dict(vars(s))
    with pytest.raises(Exception) as err:
        s.generate(score, frame, optimise=False)
    assert type(err.value) is error
    if error is Exception:
        assert str(err.value) == "The score function is invalid. Please send a valid function in input."
    else:
        assert str(err.value).startswith("Argument 'score' has incorrect type (expected a callable, got ")
    assert vars(s) == before


MISSING_LABELS = ("The label column 'y' has no label in {} of {} rows (None, NaN or NA). The sentinel learns from "
                  "labelled rows only: fill in those labels, or leave the rows out first, for example with "
                  "frame.dropna(subset=['y']).")
INFINITE_TRAINING = "The sentinel's classifier takes finite numbers only: replace the infinite values, or leave those rows out, before training."
NOT_A_NUMBER_TRAINING = ("The sentinel's classifier reads a feature column that is not categorical as numbers: list the "
                         "column among the categorical columns, or replace those values, before training.")


@pytest.mark.parametrize(
    "frame, error, text",
    [
        (pd.DataFrame({"a": [np.nan, 1.0, np.nan], "b": [1.0, np.nan, 2.0], "y": [0, 1, 0]}), DriftException,
         "There are no rows left in the training data after dropping missing values. "
         " Please fix the missing values in the training data."),
        (pd.DataFrame({"a": [], "b": [], "y": []}), DriftException,
         "The training data has no rows. The sentinel learns from labelled training rows: pass the training "
         "table with its rows."),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [1.0, np.inf, 2.0], "y": [0, 1, 0]}), ValueError,
         "Column 'b' holds an infinite value: inf in the row labelled 1. " + INFINITE_TRAINING),
        # the caller's row labels; a row dropped for a missing value is not counted
        (pd.DataFrame({"a": [-np.inf, np.nan, 2.0, np.inf, -np.inf], "b": [np.nan, 1.0, 1.0, 1.0, 1.0],
                       "y": [0, 1, 0, 1, 0]}, index=[10, 11, 12, 13, 14]), ValueError,
         "Column 'a' holds infinite values in 2 rows, the first inf in the row labelled 13. " + INFINITE_TRAINING),
        (pd.DataFrame({"a": 1, "b": np.array([1.0, 2.0, -np.inf], dtype=np.float32), "y": [0, 1, 0]}), ValueError,
         "Column 'b' holds an infinite value: -inf in the row labelled 2. " + INFINITE_TRAINING),
        (pd.DataFrame({"a": pd.array([1.0, None, np.inf, 3.0], dtype="Float64"), "b": 1.0, "y": [0, 1, 1, 0]}),
         ValueError, "Column 'a' holds an infinite value: inf in the row labelled 2. " + INFINITE_TRAINING),
        # numbers held as objects are read as the classifier reads them: texts that are no number are named
        (pd.DataFrame({"a": 1.0, "b": np.array([1.0, "2.5", "abc"], dtype=object), "y": [0, 1, 0]}, index=[4, 5, 6]),
         ValueError, "Column 'b' holds a value that is not a number: 'abc' in the row labelled 6. " + NOT_A_NUMBER_TRAINING),
        (pd.DataFrame({"a": 1.0, "b": np.array(["x", 2, "y"], dtype=object), "y": [0, 1, 0]}), ValueError,
         "Column 'b' holds values that are not numbers in 2 rows, the first 'x' in the row labelled 0. "
         + NOT_A_NUMBER_TRAINING),
        (pd.DataFrame({"a": 1.0, "b": np.array([1.0, 2, -np.inf], dtype=object), "y": [0, 1, 0]}), ValueError,
         "Column 'b' holds an infinite value: -inf in the row labelled 2. " + INFINITE_TRAINING),
        # pandas' text dtype is read as the classifier reads it too
        (pd.DataFrame({"a": 1.0, "b": pd.array(["1.5", "2", "abc"], dtype="string"), "y": [0, 1, 0]}), ValueError,
         "Column 'b' holds a value that is not a number: 'abc' in the row labelled 2. " + NOT_A_NUMBER_TRAINING),
        # and so is a category column: its values, not its codes, reach the classifier
        (pd.DataFrame({"a": 1.0, "b": pd.Categorical(["red", "blue", "red"]), "y": [0, 1, 0]}), ValueError,
         "Column 'b' holds values that are not numbers in 3 rows, the first 'red' in the row labelled 0. "
         + NOT_A_NUMBER_TRAINING),
        (pd.DataFrame({"a": 1.0, "b": pd.Categorical([1.5, np.inf, 1.5]), "y": [0, 1, 0]}), ValueError,
         "Column 'b' holds an infinite value: inf in the row labelled 1. " + INFINITE_TRAINING),
        # float() refuses a date with TypeError, not ValueError
        (pd.DataFrame({"a": 1.0, "b": np.array([1.0, datetime.date(2024, 1, 2), 3.0], dtype=object), "y": [0, 1, 0]}),
         ValueError, "Column 'b' holds a value that is not a number: datetime.date(2024, 1, 2) in the row labelled 1. "
         + NOT_A_NUMBER_TRAINING),
        # the second copy of a name would reach the customer's model as a feature of its own
        (pd.DataFrame([[1.0, 1.0, 1.0, 0], [2.0, 2.0, np.inf, 1], [3.0, 3.0, 4.0, 0]], columns=["a", "b", "b", "y"]),
         ValueError, "The training table has 2 columns named 'b', a feature column; rename or drop all but one of them."),
        # a missing label is refused, not left out: the rows the sentinel learns from are the caller's
        (pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": 1.0, "y": np.array(["no", "yes", None, "no"], dtype=object)}),
         ValueError, MISSING_LABELS.format(1, 4)),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": 1.0, "y": np.array(["no", None, np.nan, "yes"], dtype=object)}),
         ValueError, MISSING_LABELS.format(2, 4)),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": 1.0, "y": [0.0, np.nan, 1.0, np.nan]}), ValueError,
         MISSING_LABELS.format(2, 4)),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": 1.0, "y": pd.array([0, pd.NA, 1, 1], dtype="Int64")}),
         ValueError, MISSING_LABELS.format(1, 4)),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": 1.0, "y": pd.array(["no", pd.NA, "yes", "no"], dtype="string")}),
         ValueError, MISSING_LABELS.format(1, 4)),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": 1.0, "y": pd.array([True, pd.NA, False, pd.NA], dtype="boolean")}),
         ValueError, MISSING_LABELS.format(2, 4)),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": 1.0, "y": pd.Categorical(["no", None, "yes", "no"])}),
         ValueError, MISSING_LABELS.format(1, 4)),
        # counted over every row, also one that a missing feature value would drop
        (pd.DataFrame({"a": [np.nan, 2.0, 3.0, 4.0], "b": 1.0, "y": [np.nan, 0.0, 1.0, 0.0]}), ValueError,
         MISSING_LABELS.format(1, 4)),
    ],
    ids=["every row misses a feature", "no rows", "an infinity", "infinities in several rows", "float32",
         "nullable floats", "a text in a number feature", "texts in several rows", "an infinity among objects",
         "a text in a string feature", "texts in a category feature", "an infinity in a category feature",
         "a date among objects", "an infinity in the second copy of a name",
         "None among text labels", "None and NaN among text labels", "NaN among float labels", "NA in Int64 labels",
         "NA in string labels", "NA in boolean labels", "NaN in category labels", "label missing beside a missing feature"],
)
def test_generate_refuses_unusable_training_data_before_scoring(frame, error, text):
    s = AccuracySentinel("y", ["a", "b"])
    score = RecordingScore()
    with pytest.raises(error) as err:
        s.generate(score, frame, optimise=False)
    assert type(err.value) is error
    assert str(err.value) == text
    assert s.training_labels == [] and score.calls == []


def test_generate_when_the_drop_loses_a_label():
    frame = pd.DataFrame({"a": [1.0, 2.0, np.nan, np.nan, 3.0], "y": [0, 0, 2, 2, 1]})
    s = AccuracySentinel("y", ["a"])
    with pytest.raises(DriftException) as err:
        s.generate(RecordingScore(), frame, optimise=False)
    assert str(err.value) == (
        "The training labels [0 1 2] do not match the labels [0 1] after dropping missing values from training data."
    )
    assert s.training_labels.tolist() == [0, 1]
    assert s.predicted_labels == []


def test_generate_plain_on_real_data(cancer):
    frame, features, model, score = cancer
    frame = frame.assign(note=np.where(np.arange(len(frame)) % 7 == 0, np.nan, 1.0))  # not a feature: keeps rows
    original = frame.copy()
    events = []

    def recording_score(rows):
        events.append(("score", list(rows.columns), len(rows)))
        return score(rows)

    def callback(*args, **kwargs):
        events.append(("stage", args, kwargs))
        return True  # ignored by training itself

    s = AccuracySentinel("target", features)
    s.generate(recording_score, frame, optimise=False, callback=callback, progress_bar=False, batch_size=100)

    stages = [e[1] for e in events if e[0] == "stage"]
    assert stages == [("SCORE_SPLIT_TRN_DATA",), ("CREATE_DRIFT_MODEL",), ("SCORE_SPLIT_TEST_DATA",)]
    assert all(e[2] == {} for e in events if e[0] == "stage")
    kinds = [e[0] if e[0] == "score" else e[1][0] for e in events]
    test_pos = kinds.index("SCORE_SPLIT_TEST_DATA")
    assert kinds.index("CREATE_DRIFT_MODEL") < test_pos and kinds[-1] == "score"
    scored = [e for e in events if e[0] == "score"]
    assert all(e[1] == features and e[2] <= 100 for e in scored)
    assert sum(e[2] for e in scored) == len(frame)

    pd.testing.assert_frame_equal(frame, original)
    assert list(vars(s)) == FIELDS
    assert s.training_labels.tolist() == [0, 1]
    assert s.predicted_labels == [0, 1]
    assert s.ddm_features == features + ["Probability of Class '0'", "Probability of Class '1'", TOP_TWO]
    params = s.dd_model.get_params()
    assert {k: params[k] for k in ("random_state", "learning_rate", "n_estimators", "verbose", "n_iter_no_change",
                                  "min_samples_split", "min_samples_leaf", "max_leaf_nodes")} == {
        "random_state": 111, "learning_rate": 0.05, "n_estimators": 1500, "verbose": 0, "n_iter_no_change": 5,
        "min_samples_split": 0.005, "min_samples_leaf": 0.0005, "max_leaf_nodes": 10}
    assert list(s.dd_model.feature_names_in_) == s.ddm_features

    x_train, x_test, y_train, y_test = train_test_split(frame[features], frame["target"], test_size=0.2,
                                                        stratify=frame["target"], random_state=111)
    # The held-out rows are scored in the same slices of 100 as the sentinel scored them: a matrix product
    # over another number of rows may take another BLAS path and differ in the last bits.
    slices = [x_test[i:i + 100] for i in range(0, len(x_test), 100)]
    assert s.base_client_accuracy == accuracy_score(y_test, np.concatenate([model.predict(r) for r in slices]))
    probabilities = np.vstack([model.predict_proba(r) for r in slices])
    test_table = pd.concat([x_test.reset_index(drop=True), s._get_probability_dataframe(probabilities)], axis=1)
    assert s.base_predicted_accuracy == s.dd_model.predict(test_table).mean()
    assert 0 < s.base_predicted_accuracy <= 1


def test_generate_text_labels_categories_and_letter_case(penguin_scoring, trained_penguins):
    frame, model, score = penguin_scoring
    s = trained_penguins
    kept = frame.dropna(subset=PENGUIN_FEATURES)
    assert s.training_labels.tolist() == ["Adelie", "Chinstrap", "Gentoo"]
    assert s.categorical_map["island"].tolist() == ["Biscoe", "Dream", "Torgersen"]
    assert s.categorical_map["sex"].tolist() == ["female", "male"]
    assert sorted(str(x).lower() for x in s.predicted_labels) == ["adelie", "chinstrap", "gentoo"]
    assert s.ddm_features[: len(PENGUIN_FEATURES)] == PENGUIN_FEATURES
    _, x_test, _, y_test = train_test_split(kept[PENGUIN_FEATURES], kept["species"], test_size=0.2,
                                            stratify=kept["species"], random_state=111)
    expected = (np.char.lower(model.predict(x_test).astype(str)) == y_test.str.lower().to_numpy()).mean()
    assert s.base_client_accuracy == pytest.approx(expected)
    assert s.base_client_accuracy > 0.8  # capitalised labels and lower-case predictions count as equal


def test_generate_hands_categories_uncoded_to_the_score_function(penguin_scoring):
    frame, model, score = penguin_scoring
    seen = []

    def watching(rows):
        seen.append(set(rows["island"]))
        return score(rows)

    AccuracySentinel("species", PENGUIN_FEATURES, PENGUIN_CATEGORIES).generate(watching, frame, optimise=False,
                                                                               progress_bar=False)
    assert set().union(*seen) == {"Biscoe", "Dream", "Torgersen"}


class TargetSpy(AccuracySentinel):
    def _balance_data(self, train, train_y):
        self.seen_target = train_y.copy()
        return super()._balance_data(train, train_y)


def test_generate_compares_non_text_label_objects_by_their_text():
    # Labels 0/1 stored as Python objects: the score output is converted to text, and the labels are
    # turned into text too, so correct rows count as correct.
    rng = np.random.default_rng(2)
    n = 300
    x = rng.normal(size=n)
    y = (x + rng.normal(scale=0.7, size=n) > 0).astype(int)
    frame = pd.DataFrame({"x": x, "y": pd.Series(y, dtype=object)})

    def score(rows):
        p = 1 / (1 + np.exp(-3 * rows["x"].to_numpy()))
        return np.column_stack((1 - p, p)), (p > 0.5).astype(int)

    s = TargetSpy("y", ["x"])
    s.generate(score, frame, optimise=False, progress_bar=False)
    _, _, y_train, _ = train_test_split(frame[["x"]], frame["y"], test_size=0.2, stratify=frame["y"], random_state=111)
    x_train = frame.loc[y_train.index, "x"].to_numpy()
    expected = ((x_train > 0).astype(int) == y_train.to_numpy().astype(int)).astype(int)
    assert s.seen_target.tolist() == expected.tolist()
    assert 0.6 < s.base_client_accuracy < 1


def nullable_dtype_table(n=300):
    """Features and labels of the kinds convert_dtypes() turns into pandas' nullable dtypes."""
    rng = np.random.default_rng(4)
    x = rng.normal(size=n)
    right = x + rng.normal(scale=0.8, size=n) > 0
    return pd.DataFrame({
        "x": x,
        "count": np.where(np.arange(n) % 17 == 5, np.nan, rng.integers(0, 9, n).astype(float)),  # Int64, NA
        "share": np.where(np.arange(n) % 19 == 7, np.nan, rng.random(n)),  # Float64, NA
        "flag": rng.random(n) < 0.5,  # boolean
        "colour": rng.choice(["red", "blue", "green"], n).astype(object),  # string, categorical
        "digit": right.astype(int),  # Int64
        "answer": np.where(right, "Yes", "No").astype(object),  # string
        "truth": right,  # boolean
    })


NULLABLE_FEATURES = ["x", "count", "share", "flag", "colour"]


def nullable_score(label):
    def score(rows):
        p = 1 / (1 + np.exp(-2 * rows["x"].to_numpy(dtype=float)))
        predicted = p > 0.5
        classes = {"digit": predicted.astype(int), "answer": np.where(predicted, "Yes", "No"), "truth": predicted}
        return np.column_stack((1 - p, p)), classes[label]

    return score


@pytest.mark.parametrize(
    "label, column, convert",
    [
        ("answer", "answer", lambda c: c),
        ("answer", "answer", lambda c: c.astype("string")),
        ("answer", "answer", lambda c: c.astype("category")),
        ("truth", "truth", lambda c: c.astype("boolean")),
        ("digit", "digit", lambda c: c.astype("Int64")),
        ("digit", "count", lambda c: c.convert_dtypes()),
        ("digit", "share", lambda c: c.convert_dtypes()),
        ("digit", "flag", lambda c: c.convert_dtypes()),
        ("digit", "colour", lambda c: c.convert_dtypes()),
        ("digit", "x", lambda c: c.astype(object)),
    ],
    ids=["object label", "string label", "category label", "boolean label", "Int64 0/1 label",
         "Int64 feature with NA", "Float64 feature with NA", "boolean feature", "string categorical feature",
         "numbers held as objects"],
)
def test_label_and_feature_dtypes_build_the_sentinel_of_the_plain_table(label, column, convert):
    frame = nullable_dtype_table()
    converted = frame.assign(**{column: convert(frame[column])})
    score = nullable_score(label)
    plain = AccuracySentinel(label, NULLABLE_FEATURES, ["colour"])
    plain.generate(score, frame, optimise=False, progress_bar=False)
    ours = AccuracySentinel(label, NULLABLE_FEATURES, ["colour"])
    ours.generate(score, converted, optimise=False, progress_bar=False)
    assert ours.training_labels.dtype == plain.training_labels.dtype
    assert ours.training_labels.tolist() == plain.training_labels.tolist()
    assert ours.predicted_labels == plain.predicted_labels and ours.ddm_features == plain.ddm_features
    assert {k: v.tolist() for k, v in ours.categorical_map.items()} == {"colour": ["blue", "green", "red"]}
    assert ours.base_client_accuracy == plain.base_client_accuracy
    assert ours.base_predicted_accuracy == plain.base_predicted_accuracy
    rows = frame.iloc[:60].assign(probs=list(score(frame.iloc[:60])[0]))
    converted_rows = rows.assign(**{column: convert(rows[column])})
    expected = plain._predict(rows, "probs")
    for sentinel in (plain, ours):
        out = sentinel._predict(converted_rows, "probs")
        np.testing.assert_array_equal(out["prediction"], expected["prediction"])
        np.testing.assert_array_equal(out["prediction_confidence"], expected["prediction_confidence"])


def test_a_table_with_missing_labels_trains_once_those_rows_are_dropped():
    frame = nullable_dtype_table()
    frame.loc[[3, 50, 51], "answer"] = None
    s = AccuracySentinel("answer", NULLABLE_FEATURES, ["colour"])
    with pytest.raises(ValueError, match=r"^The label column 'answer' has no label in 3 of 300 rows "):
        s.generate(nullable_score("answer"), frame, optimise=False, progress_bar=False)
    s.generate(nullable_score("answer"), frame.dropna(subset=["answer"]), optimise=False, progress_bar=False)
    assert s.training_labels.tolist() == ["No", "Yes"]


def test_generate_refuses_a_sparse_label_before_scoring():
    frame = nullable_dtype_table()
    frame["digit"] = pd.arrays.SparseArray(frame["digit"].to_numpy())
    calls = []

    def score(rows):
        calls.append(len(rows))
        return nullable_score("digit")(rows)

    s = AccuracySentinel("digit", NULLABLE_FEATURES, ["colour"])
    before = copy.deepcopy(vars(s))
    with pytest.raises(TypeError) as err:
        s.generate(score, frame, optimise=False, progress_bar=False)
    assert calls == [] and vars(s) == before
    assert str(err.value) == (
        "The label column 'digit' has dtype Sparse[int64, 0], which the sentinel cannot compare with the score "
        "function's predictions: convert it to text (.astype(str)) or to a NumPy number dtype before training.")


def test_convert_dtypes_table_builds_the_sentinel_of_the_plain_table(penguin_scoring, trained_penguins):
    # convert_dtypes() gives the text label and categories pandas' string dtype, and the measurements
    # Int64 and Float64 holding pd.NA; the customer's model answers in lower case.
    frame, model, score = penguin_scoring
    converted = frame.convert_dtypes()
    assert converted["species"].dtype == "string" and converted["body_mass_g"].dtype == "Int64"
    s = AccuracySentinel("species", PENGUIN_FEATURES, PENGUIN_CATEGORIES)
    s.generate(score, converted, optimise=False, progress_bar=False)
    plain = trained_penguins
    assert s.training_labels.tolist() == plain.training_labels.tolist()
    assert s.predicted_labels == plain.predicted_labels
    assert s.base_client_accuracy == plain.base_client_accuracy > 0.8
    assert s.base_predicted_accuracy == plain.base_predicted_accuracy
    rows = penguin_rows(frame, model)
    expected = plain._predict(rows, "probs")
    for sentinel in (plain, s):
        out = sentinel._predict(rows.convert_dtypes(), "probs")
        np.testing.assert_array_equal(out["prediction"], expected["prediction"])
        np.testing.assert_array_equal(out["prediction_confidence"], expected["prediction_confidence"])


# The same labels and predictions, however they are held, give the figures of their plain holding (object
# texts, int64 or bool labels and plain NumPy predictions), and those are the customer model's own accuracy on
# the held-out rows; or they are refused, in the same words whatever the holding.


def holdings_rows(n=1000):
    """A feature and which rows hold the positive label: 1000 rows, so 200 held-out rows."""
    rng = np.random.default_rng(64)
    x = rng.normal(size=n)
    return x, x + rng.normal(scale=0.8, size=n) > 0


def case_twins(mask, *, three=False, hold=lambda c: c):
    """Positive rows labelled "Yes", every sixth of them "yes"; negative ones "no" (or "No" beside the twins)."""
    labels = np.where(mask, np.where(np.arange(len(mask)) % 6 == 0, "yes", "Yes"), "No" if three else "no")
    return hold(pd.Series(labels, dtype=object))


# name: (negative label, positive label, the label column from the mask of positive rows, its plain holding)
LABEL_HOLDINGS = {
    "object": ("no", "yes", lambda m: pd.Series(np.where(m, "yes", "no"), dtype=object), "object"),
    "NumPy str": ("no", "yes", lambda m: pd.Series([np.str_(v) for v in np.where(m, "yes", "no")], dtype=object),
                  "object"),
    "string": ("no", "yes", lambda m: pd.Series(np.where(m, "yes", "no"), dtype="string"), "object"),
    "category": ("no", "yes", lambda m: pd.Series(np.where(m, "yes", "no")).astype("category"), "object"),
    "object of mixed case": ("no", "Yes", lambda m: pd.Series(np.where(m, "Yes", "no"), dtype=object),
                             "object of mixed case"),
    "category of mixed case": ("no", "Yes", lambda m: pd.Series(np.where(m, "Yes", "no")).astype("category"),
                               "object of mixed case"),
    "category of ints": (0, 1, lambda m: pd.Series(m.astype(np.int64)).astype("category"), "int64"),
    "category of bools": (False, True, lambda m: pd.Series(m).astype("category"), "bool"),
    "int64": (0, 1, lambda m: pd.Series(m.astype(np.int64)), "int64"),
    "Int64": (0, 1, lambda m: pd.Series(m.astype(np.int64), dtype="Int64"), "int64"),
    "bool": (False, True, lambda m: pd.Series(m), "bool"),
    "boolean": (False, True, lambda m: pd.Series(m, dtype="boolean"), "bool"),
    "case twins": ("no", "Yes", case_twins, None),
    "case twins beside a third label": ("No", "Yes", lambda m: case_twins(m, three=True), None),
    "string case twins": ("no", "Yes", lambda m: case_twins(m, hold=lambda c: c.astype("string")), None),
    "category case twins": ("no", "Yes", lambda m: case_twins(m, hold=lambda c: c.astype("category")), None),
    # every fifth row labelled "1" among the ints 0 and 1, the first of them
    "mixed types": (0, 1, lambda m: pd.Series([1 if v else 0 for v in m], dtype=object).where(
        np.arange(len(m)) % 5 != 0, "1"), None),
}

# name: the predictions from the mask of rows predicted positive and the two labels
PREDICTION_HOLDINGS = {
    "as the labels": lambda m, neg, pos: np.where(m, pos, neg),
    "upper-cased": lambda m, neg, pos: np.char.upper(np.where(m, pos, neg)),
    "positive upper-cased": lambda m, neg, pos: np.where(m, pos.upper(), neg),
    "lower-cased": lambda m, neg, pos: np.char.lower(np.where(m, pos, neg)),
    "object texts": lambda m, neg, pos: np.where(m, str(pos), str(neg)).astype(object),
    "str texts": lambda m, neg, pos: np.where(m, str(pos), str(neg)),
    "object numbers": lambda m, neg, pos: m.astype(np.int64).astype(object),
    "objects with None": lambda m, neg, pos: np.where(m, pos, None),
}
# The plain holding of a prediction holding that is not plain itself.
PLAIN_PREDICTIONS = {"object numbers": "as the labels"}


def holdings_score(predictions, neg, pos, calls=None):
    def score(rows):
        if calls is not None:
            calls.append(len(rows))
        p = 1 / (1 + np.exp(-3 * rows["x"].to_numpy()))
        return np.column_stack((1 - p, p)), PREDICTION_HOLDINGS[predictions](p > 0.5, neg, pos)

    return score


def holdings_table(labels):
    x, positive = holdings_rows()
    return pd.DataFrame({"x": x, "y": LABEL_HOLDINGS[labels][2](positive)})


_plain_holdings = {}


def plain_holding_figures(labels, predictions):
    """(base_client_accuracy, base_predicted_accuracy) of the plain holding of these labels and predictions, and
    the customer model's own accuracy on the held-out rows, by scikit-learn's accuracy_score."""
    plain, plain_predictions = LABEL_HOLDINGS[labels][3], PLAIN_PREDICTIONS.get(predictions, predictions)
    key = (plain, plain_predictions)
    if key not in _plain_holdings:
        neg, pos, _, _ = LABEL_HOLDINGS[plain]
        frame = holdings_table(plain)
        score = holdings_score(plain_predictions, neg, pos)
        s = AccuracySentinel("y", ["x"])
        s.generate(score, frame, optimise=False, progress_bar=False)
        _, x_test, _, y_test = train_test_split(frame[["x"]], frame["y"], test_size=0.2, stratify=frame["y"],
                                                random_state=111)
        predicted = pd.Series(score(x_test)[1], index=y_test.index)
        if y_test.dtype == object:  # text labels: without regard to letter case
            y_test, predicted = y_test.str.lower(), predicted.astype(str).str.lower()
        _plain_holdings[key] = (s.base_client_accuracy, s.base_predicted_accuracy), accuracy_score(y_test, predicted)
    return _plain_holdings[key]


PLAIN = "the figures of the plain holding, the model's own accuracy"
CASE_TWINS = ("The label column 'y' holds the labels 'Yes' and 'yes', which differ in letter case only: the sentinel "
              "compares text labels without regard to letter case, so it would count them as one class. Merge them "
              "into one label, or rename all but one, before training.")
CAST_TO_BOOL = ("The predictions output of score function is of type '{}' and can not be cast to training labels' type "
                "'bool'.")


def before_any_work(error, text):
    return error, text, True


def by_the_score_check(error, text):
    return error, text, False


# (the label holding, the prediction holding, what generate gives)
HOLDINGS = [
    ("object", "as the labels", PLAIN),
    ("NumPy str", "as the labels", PLAIN),
    ("string", "as the labels", PLAIN),
    ("category", "as the labels", PLAIN),
    ("object", "upper-cased", PLAIN),
    ("NumPy str", "upper-cased", PLAIN),
    ("string", "upper-cased", PLAIN),
    ("category", "upper-cased", PLAIN),
    ("object", "positive upper-cased", PLAIN),
    ("NumPy str", "positive upper-cased", PLAIN),
    ("string", "positive upper-cased", PLAIN),
    ("category", "positive upper-cased", PLAIN),
    ("object of mixed case", "lower-cased", PLAIN),
    ("category of mixed case", "as the labels", PLAIN),
    ("category of mixed case", "lower-cased", PLAIN),
    ("category of mixed case", "upper-cased", PLAIN),
    ("category of ints", "as the labels", PLAIN),
    ("category of bools", "as the labels", PLAIN),
    ("int64", "as the labels", PLAIN),
    ("Int64", "as the labels", PLAIN),
    ("bool", "as the labels", PLAIN),
    ("boolean", "as the labels", PLAIN),
    # numbers are converted to truth values by NumPy's rule; texts are refused, among objects as in a str array,
    # and so is None
    ("bool", "object numbers", PLAIN),
    ("bool", "object texts", by_the_score_check(Exception, CAST_TO_BOOL.format("object"))),
    ("boolean", "object texts", by_the_score_check(Exception, CAST_TO_BOOL.format("object"))),
    ("category of bools", "object texts", by_the_score_check(Exception, CAST_TO_BOOL.format("object"))),
    ("bool", "str texts", by_the_score_check(Exception, CAST_TO_BOOL.format("str160"))),
    ("bool", "objects with None", by_the_score_check(Exception, CAST_TO_BOOL.format("object"))),
    ("case twins", "as the labels", before_any_work(DriftException, CASE_TWINS)),
    ("case twins beside a third label", "as the labels", before_any_work(DriftException, CASE_TWINS)),
    ("string case twins", "as the labels", before_any_work(DriftException, CASE_TWINS)),
    ("category case twins", "as the labels", before_any_work(DriftException, CASE_TWINS)),
    ("mixed types", "as the labels", before_any_work(
        TypeError, "The label column 'y' holds labels that cannot be ordered together, such as '1' (str) and 0 (int): "
                   "the sentinel sorts its training labels. Give the labels one type first, for example with "
                   "frame['y'].astype(str).")),
]


@pytest.mark.parametrize("labels, predictions, expected", HOLDINGS,
                         ids=[f"{labels} labels, predictions {predictions}" for labels, predictions, _ in HOLDINGS])
def test_labels_and_predictions_give_the_figures_of_their_plain_holding(labels, predictions, expected):
    neg, pos, _, _ = LABEL_HOLDINGS[labels]
    frame = holdings_table(labels)
    original = frame.copy()
    calls = []
    s = AccuracySentinel("y", ["x"])
    if expected == PLAIN:
        s.generate(holdings_score(predictions, neg, pos), frame, optimise=False, progress_bar=False)
        figures, own_accuracy = plain_holding_figures(labels, predictions)
        assert (s.base_client_accuracy, s.base_predicted_accuracy) == figures
        assert s.base_client_accuracy == own_accuracy
    else:
        error, text, nothing_done = expected
        before = copy.deepcopy(vars(s))
        with pytest.raises(error) as err:
            s.generate(holdings_score(predictions, neg, pos, calls), frame, optimise=False, progress_bar=False)
        assert (type(err.value), str(err.value)) == (error, text)
        if nothing_done:
            assert calls == [] and vars(s) == before
        else:
            assert s.dd_model is None and s.predicted_labels == []
    pd.testing.assert_frame_equal(frame, original)


@pytest.mark.parametrize("optimise", [False, True], ids=["fixed settings", "random search"])
def test_builds_of_the_same_table_are_the_same_whatever_else_draws(optimise):
    frame = nullable_dtype_table(600)
    score = nullable_score("digit")
    rows = frame.iloc[:100].assign(probs=list(score(frame.iloc[:100])[0]))

    def stop_after_three(stage, **progress):
        return progress.get("progress_step") == 3

    built = []
    for _ in range(2):
        s = AccuracySentinel("digit", NULLABLE_FEATURES, ["colour"])
        s.generate(score, frame, optimise=optimise, callback=stop_after_three, progress_bar=False)
        built.append(s)
        np.random.rand(10)  # others in the process drawing from NumPy's global generator
    first, second = built
    assert first.dd_model.get_params() == second.dd_model.get_params()
    assert first.base_predicted_accuracy == second.base_predicted_accuracy
    a, b = first._predict(rows, "probs"), second._predict(rows, "probs")
    np.testing.assert_array_equal(a["prediction"], b["prediction"])
    np.testing.assert_array_equal(a["prediction_confidence"], b["prediction_confidence"])


@pytest.mark.parametrize("rows, cols, rate", [(333333, 3, 0.05), (999999, 1, 0.05), (250000, 4, 0.1), (1000000, 1, 0.1)],
                         ids=["under a million cells wide", "under a million cells narrow", "a million cells wide",
                              "a million cells narrow"])
def test_fixed_settings_learning_rate_boundary(monkeypatch, rows, cols, rate):
    class Stop(Exception):
        pass

    class FixedBalancedTable(AccuracySentinel):
        def _balance_data(self, train, train_y):
            table = pd.DataFrame(np.zeros((rows, cols)), columns=[f"c{i}" for i in range(cols)])
            return table, pd.Series(np.arange(rows) % 2)

    def refuse(self, *args, **kwargs):
        raise Stop

    monkeypatch.setattr(GradientBoostingClassifier, "fit", refuse)
    s = FixedBalancedTable("y", ["x"])
    frame = pd.DataFrame({"x": np.arange(40.0), "y": [0, 1] * 20})
    with pytest.raises(Stop):
        s.generate(RecordingScore(), frame, optimise=False, progress_bar=False)
    # The classifier is stored before it is fitted, so a failed fit leaves it on the sentinel.
    assert isinstance(s.dd_model, GradientBoostingClassifier)
    assert s.dd_model.learning_rate == rate
    assert not hasattr(s.dd_model, "estimators_")
    assert s.base_client_accuracy == 0


def test_generate_with_search_reports_candidates_and_can_be_stopped(cancer):
    frame, features, _, _ = cancer
    frame, features = frame.iloc[:300], features[:4]
    model = LogisticRegression(max_iter=5000).fit(frame[features], frame["target"])
    calls = []

    def callback(stage, **progress):
        calls.append((stage, progress))
        return progress.get("progress_step") == 2

    s = AccuracySentinel("target", features)
    s.generate(lambda rows: (model.predict_proba(rows), model.predict(rows)), frame, callback=callback,
               progress_bar=False)
    assert [c[0] for c in calls] == ["SCORE_SPLIT_TRN_DATA", "CREATE_OPTIMIZED_DRIFT_MODEL",
                                     "CREATE_OPTIMIZED_DRIFT_MODEL", "SCORE_SPLIT_TEST_DATA"]
    assert [c[1].get("progress_step") for c in calls[1:3]] == [1, 2]
    assert all(c[1]["progress_total_count"] == 40 for c in calls[1:3])
    assert all(isinstance(c[1]["start_time"], float) for c in calls[1:3])
    assert calls[0][1] == {} and calls[3][1] == {}
    best = s.dd_model
    assert isinstance(best, GradientBoostingClassifier) and hasattr(best, "estimators_")
    assert best.random_state == 111 and best.verbose == 0
    assert best.learning_rate in (0.1, 0.15, 0.2) and best.max_features in ("log2", "sqrt")
    assert best.n_estimators in range(100, 401, 50) and best.max_leaf_nodes in (3, 5, 7, 9, 11)
    assert 0 <= s.base_predicted_accuracy <= 1


def test_training_and_scoring_leave_the_libraries_nothing_to_warn_about(penguin_scoring):
    # Encoded categories beside float features once made pandas warn about its column assignment and,
    # through NumPy, about the mixed dtypes handed to the classifier, on every training and scoring call.
    frame, model, score = penguin_scoring
    rows = penguin_rows(frame, model)
    with warnings.catch_warnings(record=True) as caught:
        # The module hides deprecation notices process-wide; show every warning again.
        warnings.simplefilter("always")
        s = AccuracySentinel("species", PENGUIN_FEATURES, PENGUIN_CATEGORIES)
        s.generate(score, frame, optimise=False, progress_bar=False)
        s._predict(rows, "probs")
    assert [f"{w.category.__name__}: {w.message}" for w in caught] == []


# --------------------------------------------------------------------------------------------------
# Run-time scoring


def test_predict_on_real_rows(penguin_scoring, trained_penguins):
    frame, model, _ = penguin_scoring
    s = trained_penguins
    rows = penguin_rows(frame, model)
    rows.index = rows.index + 1000
    rows.loc[rows.index[3], "year"] = np.nan  # not a feature: the row stays
    rows.loc[rows.index[5], "bill_depth_mm"] = np.nan  # a feature: the row goes
    original = rows.copy()
    before = dict(vars(s))
    out = s._predict(rows, "probs")
    pd.testing.assert_frame_equal(rows, original)
    assert vars(s).keys() == before.keys()
    prob_cols = [f"Probability of Class '{x}'" for x in s.predicted_labels] + [TOP_TWO]
    assert list(out.columns) == list(rows.columns) + prob_cols + ["prediction", "prediction_confidence"]
    assert len(out) == len(rows) - 1 and list(out.index) == list(range(len(rows) - 1))
    kept = rows.drop(rows.index[5]).reset_index(drop=True)
    pd.testing.assert_frame_equal(out[list(rows.columns)], kept)
    assert set(out["prediction"]) <= {0, 1}
    assert (out["prediction_confidence"] >= 0.5).all()
    pd.testing.assert_frame_equal(out, s._predict(rows, "probs"))


@pytest.mark.parametrize(
    "features, categories",
    [
        (np.array(PENGUIN_FEATURES), PENGUIN_CATEGORIES),
        (pd.Index(PENGUIN_FEATURES), pd.Index(PENGUIN_CATEGORIES)),
        (PENGUIN_FEATURES, tuple(PENGUIN_CATEGORIES)),
        (PENGUIN_FEATURES, np.array(PENGUIN_CATEGORIES, dtype=object)),
    ],
    ids=["array of features", "indexes", "tuple of categories", "object array of categories"],
)
def test_other_sequences_of_names_train_and_score_as_the_lists(penguin_scoring, trained_penguins, features,
                                                                 categories):
    frame, model, score = penguin_scoring
    s = AccuracySentinel("species", features, categories)
    s.generate(score, frame, optimise=False, progress_bar=False)
    assert (s.base_client_accuracy, s.base_predicted_accuracy, s.ddm_features) == (
        trained_penguins.base_client_accuracy, trained_penguins.base_predicted_accuracy, trained_penguins.ddm_features)
    rows = penguin_rows(frame, model)
    stored = pickle.loads(pickle.dumps(s))
    pd.testing.assert_frame_equal(stored._predict(rows, "probs"), trained_penguins._predict(rows, "probs"))


def test_predict_errors(penguin_scoring, trained_penguins):
    frame, model, _ = penguin_scoring
    s = trained_penguins
    rows = penguin_rows(frame, model, n=5)
    for column, values, named in [
        ("island", ["Atlantis"], "Column 'island' holds a category unseen in training: 'Atlantis'. "
                                 "The sentinel knows only its training categories ('Biscoe', 'Dream', 'Torgersen')"),
        ("sex", ["x", "y", "x"], "Column 'sex' holds categories unseen in training: 'x', 'y'. "),
    ]:
        unseen = rows.copy()
        unseen.loc[unseen.index[:len(values)], column] = values
        with pytest.raises(ValueError) as err:
            s._predict(unseen, "probs")
        assert str(err.value).startswith(named) and "unseen labels" in str(err.value.__context__)
        assert str(err.value).endswith("map the new values to one of them, or leave those rows out, before scoring.")
    with pytest.raises(KeyError) as err:
        s._predict(rows.drop(columns=["sex"]), "probs")
    assert err.value.args[0].startswith("The scoring table has no column 'sex', a feature column; it holds 'species', ")
    with pytest.raises(Exception):
        AccuracySentinel("species", PENGUIN_FEATURES, PENGUIN_CATEGORIES)._predict(rows, "probs")


@pytest.mark.parametrize(
    "cell_of, found",
    [
        (lambda i, p: p[:2], "holds 2 values per row"),
        (lambda i, p: np.append(p, 0.0), "holds 4 values per row"),
        (lambda i, p: p.max(), "holds a single number per row"),
        (lambda i, p: p[:2] if i == 3 else p, "holds 2 values in the row labelled {label}"),
        (lambda i, p: np.nan if i == 3 else p, "holds no sequence (nan) in the row labelled {label}"),
        (lambda i, p: np.append(p, 0.0) if i == 3 else p, "holds 4 values in the row labelled {label}"),
        (lambda i, p: "abc" if i == 3 else p, "holds no sequence ('abc') in the row labelled {label}"),
        # cut to 37 characters, inside the UTF-8 bytes of an "é"
        (lambda i, p: "a" + "é" * 50 if i == 3 else p,
         "holds no sequence ('a" + "é" * 35 + "...) in the row labelled {label}"),
    ],
    ids=["one too few", "one too many", "single numbers", "one row short", "one row missing", "one row long",
         "one row a text", "one row a long non-ASCII text"],
)
def test_predict_names_probability_cells_of_another_length(penguin_scoring, trained_penguins, cell_of, found):
    frame, model, _ = penguin_scoring
    s = trained_penguins
    rows = penguin_rows(frame, model, n=6)
    rows["probs"] = [cell_of(i, p) for i, p in enumerate(rows["probs"])]
    with pytest.raises(ValueError) as err:
        s._predict(rows, "probs")
    message = str(err.value)
    assert message.startswith("The probability column 'probs' " + found.format(label=rows.index[3]))
    assert f"but the sentinel was trained on 3 classes ({', '.join(map(repr, s.predicted_labels))})" in message


INFINITE_SCORING = "The sentinel's classifier takes finite numbers only: replace the infinite values, or leave those rows out, before scoring."
NOT_A_NUMBER_SCORING = ("The sentinel's classifier reads a feature column that is not categorical as numbers: replace those "
                        "values, or leave those rows out, before scoring.")
INFINITE_CELLS = ("Each cell must hold the customer model's class probabilities for the row: finite numbers, one per "
                  "class the sentinel was trained on.")


def with_infinite_probability(rows, at, column, value):
    cells = [p.copy() for p in rows["probs"]]
    for i in at:
        cells[i][column] = value
    return rows.assign(probs=cells)


def as_objects_with(rows, column, at, value):
    cells = rows[column].astype(object)
    cells.iloc[at] = value
    return rows.assign(**{column: cells})


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda rows: rows.assign(bill_length_mm=np.where(np.arange(6) == 2, np.inf, rows["bill_length_mm"])),
         "Column 'bill_length_mm' holds an infinite value: inf in the row labelled {2}. " + INFINITE_SCORING),
        # a row dropped for a missing feature is neither scored nor counted
        (lambda rows: rows.assign(bill_depth_mm=[np.nan, 18.0, 17.0, 19.0, 18.5, 17.5],
                                  body_mass_g=[-np.inf, -np.inf, 4000.0, 3900.0, -np.inf, np.inf]),
         "Column 'body_mass_g' holds infinite values in 3 rows, the first -inf in the row labelled {1}. "
         + INFINITE_SCORING),
        (lambda rows: rows.assign(flipper_length_mm=pd.array([190.0, 200.0, 210.0, -np.inf, 220.0, 230.0],
                                                             dtype="Float32")),
         "Column 'flipper_length_mm' holds an infinite value: -inf in the row labelled {3}. " + INFINITE_SCORING),
        (lambda rows: with_infinite_probability(rows, [3], 0, np.inf),
         "The probability column 'probs' holds an infinite value: inf in the row labelled {3}. " + INFINITE_CELLS),
        (lambda rows: with_infinite_probability(rows, [1, 4], 2, -np.inf),
         "The probability column 'probs' holds infinite values in 2 rows, the first -inf in the row labelled {1}. "
         + INFINITE_CELLS),
        # one row holding two infinities is one row
        (lambda rows: with_infinite_probability(with_infinite_probability(rows, [3], 0, np.inf), [3], 2, -np.inf),
         "The probability column 'probs' holds an infinite value: inf in the row labelled {3}. " + INFINITE_CELLS),
        # the classifier would refuse it naming neither the column nor the row
        (lambda rows: with_infinite_probability(rows, [3], 1, np.nan),
         "The probability column 'probs' holds a value that is not a number: nan in the row labelled {3}. "
         + INFINITE_CELLS),
        (lambda rows: with_infinite_probability(rows, [2, 5], 0, np.nan),
         "The probability column 'probs' holds values that are not numbers in 2 rows, the first nan in the row "
         "labelled {2}. " + INFINITE_CELLS),
        (lambda rows: as_objects_with(rows, "body_mass_g", 4, "abc"),
         "Column 'body_mass_g' holds a value that is not a number: 'abc' in the row labelled {4}. "
         + NOT_A_NUMBER_SCORING),
        (lambda rows: as_objects_with(rows, "bill_depth_mm", 1, np.inf),
         "Column 'bill_depth_mm' holds an infinite value: inf in the row labelled {1}. " + INFINITE_SCORING),
        (lambda rows: as_objects_with(rows, "body_mass_g", 4, "abc").astype({"body_mass_g": "string"}),
         "Column 'body_mass_g' holds a value that is not a number: 'abc' in the row labelled {4}. "
         + NOT_A_NUMBER_SCORING),
        (lambda rows: as_objects_with(rows, "bill_depth_mm", 2, datetime.date(2024, 1, 2)),
         "Column 'bill_depth_mm' holds a value that is not a number: datetime.date(2024, 1, 2) in the row labelled {2}. "
         + NOT_A_NUMBER_SCORING),
    ],
    ids=["a feature", "a feature in several rows", "nullable floats", "a probability", "probabilities in several rows",
         "two probabilities in one row", "a NaN probability", "NaN probabilities in several rows",
         "a text in a number feature", "an infinity among objects",
         "a text in a string feature", "a date among objects"],
)
def test_predict_names_unusable_values(penguin_scoring, trained_penguins, change, message):
    frame, model, _ = penguin_scoring
    rows = change(penguin_rows(frame, model, n=6))
    original = rows.copy()
    with pytest.raises(ValueError) as err:
        trained_penguins._predict(rows, "probs")
    assert type(err.value) is ValueError
    assert str(err.value) == message.format(*rows.index)
    pd.testing.assert_frame_equal(rows, original)


def test_infinite_categories_reach_the_classifier_as_codes():
    # Only the numbers the classifier reads as they are must be finite; a category is read as its code.
    n = 60
    frame = pd.DataFrame({"x": np.linspace(-1, 1, n), "z": 1.0, "c": np.resize([1.0, np.inf, -np.inf], n),
                          "y": np.resize([0, 1], n)})
    s = AccuracySentinel("y", ["x", "z", "c"], ["c"])
    s.generate(RecordingScore(), frame, optimise=False, progress_bar=False)
    assert s.categorical_map["c"].tolist() == [-np.inf, 1.0, np.inf]
    rows = frame.iloc[:6].assign(probs=list(RecordingScore()(frame.iloc[:6])[0]))
    rows.loc[4, ["x", "z"]] = [np.nan, np.inf]  # dropped for the missing value before any check
    out = s._predict(rows, "probs")
    assert out["c"].tolist() == [1.0, np.inf, -np.inf, 1.0, -np.inf]
    assert set(out["prediction"]) <= {0, 1}


@pytest.mark.parametrize(
    "window",
    [lambda rows: rows.iloc[:0], lambda rows: rows.assign(bill_depth_mm=np.nan)],
    ids=["no rows", "every row misses a feature"],
)
def test_predict_on_an_empty_window_gives_the_columns_of_a_full_one(penguin_scoring, trained_penguins, window):
    frame, model, _ = penguin_scoring
    s = trained_penguins
    rows = penguin_rows(frame, model, n=5)
    full = s._predict(rows, "probs")
    out = s._predict(window(rows), "probs")
    # names, order and dtypes of every column, and a fresh 0-based index
    pd.testing.assert_frame_equal(out, full.iloc[:0])


# Run-time values, however they are held, are read as training read the same values: a categorical value is
# coded only where it equals a training category after a conversion that loses nothing, a feature column that
# is not categorical is read as numbers whether it holds objects, texts or categories, and probability cells of
# numeral texts as their numbers.


# name: the categorical column "c" of the training table, from its codes 0, 1 and 2
CATEGORY_HOLDINGS = {
    "int64": lambda codes: pd.Series(codes, dtype=np.int64),
    "float64": lambda codes: pd.Series(codes, dtype=np.float64),
    "bool": lambda codes: pd.Series(codes == 2),
    "object ints": lambda codes: pd.Series(codes.tolist(), dtype=object),
    "object bools": lambda codes: pd.Series((codes == 2).tolist(), dtype=object),
    "category of ints": lambda codes: pd.Series(codes).astype("category"),
    "category of texts": lambda codes: pd.Series(codes.astype(str)).astype("category"),
}
_category_sentinels = {}


def category_sentinel(holding):
    """A sentinel trained on a number feature x, a number feature w and the categorical column c held as
    `holding`, and 6 rows to score, labelled 100 to 105."""
    if holding not in _category_sentinels:
        rng = np.random.default_rng(7)
        n = 300
        x = rng.normal(size=n)
        frame = pd.DataFrame({"x": x, "w": rng.normal(size=n), "c": CATEGORY_HOLDINGS[holding](np.arange(n) % 3),
                              "y": (x + rng.normal(scale=0.8, size=n) > 0).astype(int)})

        def score(rows):
            p = 1 / (1 + np.exp(-3 * rows["x"].to_numpy()))
            return np.column_stack((1 - p, p)), (p > 0.5).astype(int)

        s = AccuracySentinel("y", ["x", "w", "c"], ["c"])
        s.generate(score, frame, optimise=False, progress_bar=False)
        rows = frame.iloc[:6].assign(probs=list(score(frame.iloc[:6])[0]))
        rows.index = rows.index + 100
        _category_sentinels[holding] = s, rows
    return _category_sentinels[holding]


def named(name, change):
    change.__name__ = name
    return change


def c_holds(value):
    """The rows with `value` in the column c of their third row (the column then holding objects)."""
    def change(rows):
        cells = rows["c"].astype(object)
        cells.iloc[2] = value
        return rows.assign(c=cells)

    return named(f"c holds {value!r}", change)


def w_as(dtype, values, what):
    return named(f"w as {dtype if isinstance(dtype, str) else dtype.__name__} of {what}",
                 lambda rows: rows.assign(w=pd.Series(values, index=rows.index, dtype=dtype)))


def probabilities_as(name, cell):
    return named(f"probability cells as {name}", lambda rows: rows.assign(probs=[cell(p) for p in rows["probs"]]))


def probability_text_in_row(at, text):
    def change(rows):
        cells = [p.astype(str) for p in rows["probs"]]
        cells[at] = np.array([text, cells[at][1]])
        return rows.assign(probs=cells)

    return named(f"probability text {text!r} in a row", change)


UNSEEN = "refused: a category unseen in training"
SAME = "the figures of the plain rows"


def coded_as(category):
    """The figures of the rows holding the training category itself."""
    return "coded", category


def refused(text):
    return "refused", text


TEXTS = ["blue", "red", "blue", "red", "red", "blue"]
INFINITE_W = "Column 'w' holds an infinite value: inf in the row labelled 103. " + INFINITE_SCORING
TEXTS_IN_W = "Column 'w' holds values that are not numbers in 6 rows, the first 'blue' in the row labelled 100. " \
    + NOT_A_NUMBER_SCORING

# (the holding of c in training, how the scoring rows hold their values, what _predict gives)
PREDICT_HOLDINGS = [
    ("int64", c_holds(2.5), UNSEEN),
    ("int64", c_holds("2"), coded_as(2)),
    ("int64", c_holds("False"), UNSEEN),
    ("int64", c_holds("no"), UNSEEN),
    ("int64", c_holds(2), coded_as(2)),
    ("float64", c_holds(2.5), UNSEEN),
    ("float64", c_holds("2"), coded_as(2.0)),
    ("float64", c_holds("False"), UNSEEN),
    ("float64", c_holds("no"), UNSEEN),
    ("float64", c_holds(2), coded_as(2.0)),
    ("bool", c_holds(2.5), UNSEEN),
    ("bool", c_holds("2"), UNSEEN),
    ("bool", c_holds("False"), UNSEEN),
    ("bool", c_holds("no"), UNSEEN),
    ("bool", c_holds(2), UNSEEN),
    ("bool", c_holds(1), coded_as(True)),
    ("object ints", c_holds(2.5), UNSEEN),
    ("object ints", c_holds("2"), UNSEEN),
    ("object ints", c_holds("False"), UNSEEN),
    ("object ints", c_holds("no"), UNSEEN),
    ("object ints", c_holds(2), coded_as(2)),
    ("object bools", c_holds("False"), UNSEEN),
    ("object bools", c_holds("no"), UNSEEN),
    ("object bools", c_holds(2), UNSEEN),
    ("category of ints", c_holds(2.5), UNSEEN),
    ("category of ints", c_holds("2"), coded_as(2)),
    ("category of ints", c_holds("False"), UNSEEN),
    ("category of ints", c_holds("no"), UNSEEN),
    ("category of ints", c_holds(2), coded_as(2)),
    ("category of texts", c_holds(2.5), UNSEEN),
    ("category of texts", c_holds("2"), coded_as("2")),
    ("category of texts", c_holds("False"), UNSEEN),
    ("category of texts", c_holds("no"), UNSEEN),
    ("category of texts", c_holds(2), UNSEEN),
    # a feature column that is not categorical, trained as numbers
    ("int64", w_as(object, TEXTS, "texts"), refused(TEXTS_IN_W)),
    ("int64", w_as("string", TEXTS, "texts"), refused(TEXTS_IN_W)),
    ("int64", w_as("category", TEXTS, "texts"), refused(TEXTS_IN_W)),
    ("int64", w_as("category", [0.5, 1.0, 0.5, np.inf, 1.0, 0.5], "numbers and inf"), refused(INFINITE_W)),
    ("int64", named("w as category of its numbers", lambda rows: rows.assign(w=rows["w"].astype("category"))), SAME),
    ("int64", named("w as category of its numerals",
                    lambda rows: rows.assign(w=rows["w"].astype(str).astype("category"))), SAME),
    # probability cells of numeral texts, as the score function's probabilities are read in training
    ("int64", probabilities_as("lists of texts", lambda p: p.astype(str).tolist()), SAME),
    ("int64", probabilities_as("NumPy str arrays", lambda p: p.astype(str)), SAME),
    ("int64", probabilities_as("object arrays of texts", lambda p: p.astype(str).astype(object)), SAME),
    ("int64", probability_text_in_row(3, "abc"), refused(
        "The probability column 'probs' holds a value that is not a number: 'abc' in the row labelled 103. "
        + INFINITE_CELLS)),
    ("int64", probability_text_in_row(3, "inf"), refused(
        "The probability column 'probs' holds an infinite value: inf in the row labelled 103. " + INFINITE_CELLS)),
]


@pytest.mark.parametrize("holding, change, expected", PREDICT_HOLDINGS,
                         ids=[f"c trained as {holding}, {change.__name__}" for holding, change, _ in PREDICT_HOLDINGS])
def test_predict_reads_values_as_training_read_them_however_held(holding, change, expected):
    s, rows = category_sentinel(holding)
    changed = change(rows)
    original = changed.copy()
    if expected == UNSEEN or expected[0] == "refused":
        with pytest.raises(ValueError) as err:
            s._predict(changed, "probs")
        if expected == UNSEEN:
            value = changed["c"].iloc[2]
            categories = ", ".join(map(repr, s.categorical_map["c"].tolist()))
            text = (f"Column 'c' holds a category unseen in training: {value!r}. The sentinel knows only its training "
                    f"categories ({categories}); map the new values to one of them, or leave those rows out, before "
                    "scoring.")
        else:
            text = expected[1]
        assert (type(err.value), str(err.value)) == (ValueError, text)
    else:
        reference = rows if expected == SAME else c_holds(expected[1])(rows)
        given = [name for name in rows.columns if not changed[name].equals(reference[name])]
        pd.testing.assert_frame_equal(s._predict(changed, "probs").drop(columns=given),
                                      s._predict(reference, "probs").drop(columns=given))
    pd.testing.assert_frame_equal(changed, original)


# --------------------------------------------------------------------------------------------------
# Random search


@pytest.fixture(scope="module")
def small_classification():
    data = load_breast_cancer()
    return data.data[:150, :5], data.target[:150]


def make_search(**kwargs):
    settings = dict(n_iter=6, cv=StratifiedKFold(3, shuffle=True, random_state=111), random_state=111,
                    progress_bar=False, n_jobs=1)
    settings.update(kwargs)
    return CustomRandomSearch(DecisionTreeClassifier(random_state=0),
                              {"max_depth": [1, 2, 3, 4, 5], "min_samples_leaf": [1, 2, 4, 8]}, **settings)


def test_search_parameters_clone_and_repr():
    search = make_search(callback=print, model_stage="X")
    names = sorted(search.get_params(deep=False))
    assert names == sorted(["estimator", "param_distributions", "progress_bar", "callback", "n_iter", "scoring",
                            "n_jobs", "refit", "cv", "verbose", "pre_dispatch", "random_state", "error_score",
                            "return_train_score", "model_stage"])
    twin = clone(search)
    assert type(twin) is CustomRandomSearch and twin.get_params(deep=False).keys() == search.get_params(deep=False).keys()
    assert twin.model_stage == "X" and twin.callback is print and twin.n_iter == 6
    text = repr(search)
    assert text.startswith("CustomRandomSearch(") and "model_stage='X'" in text and "n_iter=6" in text
    default = CustomRandomSearch(DecisionTreeClassifier(), {"max_depth": [1]})
    assert (default.progress_bar, default.callback, default.n_iter, default.cv, default.error_score,
            default.pre_dispatch, default.return_train_score, default.model_stage) == (
        True, None, 10, "warn", "raise", "2*n_jobs", False, None)


def test_search_reports_every_candidate(small_classification):
    X, y = small_classification
    calls = []

    def callback(stage, progress_step=None, progress_total_count=None, start_time=None):
        calls.append((stage, progress_step, progress_total_count, start_time, time.time() * 1000))

    search = make_search(n_iter=12, callback=callback, model_stage="CREATE_OPTIMIZED_DRIFT_MODEL").fit(X, y)
    assert [c[1] for c in calls] == list(range(1, 13))
    assert {c[2] for c in calls} == {12} and {c[0] for c in calls} == {"CREATE_OPTIMIZED_DRIFT_MODEL"}
    assert search.cv_results_["params"] == list(ParameterSampler(search.param_distributions, 12, random_state=111))
    for previous, current in zip(calls, calls[1:]):
        assert previous[4] <= current[3] <= current[4]
    assert hasattr(search.best_estimator_, "tree_")


@pytest.mark.parametrize("answer, evaluated", [(True, 3), ("yes", 3), (None, 6), (False, 6), (0, 6)],
                         ids=["true stops", "true text stops", "none goes on", "false goes on", "zero goes on"])
def test_search_callback_answer(small_classification, answer, evaluated):
    X, y = small_classification
    calls = []

    def callback(stage, **progress):
        calls.append(progress["progress_step"])
        return answer if progress["progress_step"] == 3 else None

    search = make_search(callback=callback).fit(X, y)
    assert len(search.cv_results_["params"]) == evaluated and calls == list(range(1, evaluated + 1))
    best = search.cv_results_["params"][search.best_index_]
    assert search.best_estimator_.get_params()["max_depth"] == best["max_depth"]


def test_search_without_callback_and_stage(small_classification, capsys):
    X, y = small_classification
    search = make_search().fit(X, y)
    assert len(search.cv_results_["params"]) == 6
    assert capsys.readouterr().out == ""
    seen = []
    make_search(progress_bar=True, callback=lambda stage, **kw: seen.append(stage)).fit(X, y)
    out = capsys.readouterr().out
    assert "Optimising Drift Detection Model..." in out and "models" in out
    assert seen == [None] * 6


def test_search_without_cv_is_refused_by_the_base(small_classification):
    X, y = small_classification
    search = CustomRandomSearch(DecisionTreeClassifier(), {"max_depth": [1, 2]}, progress_bar=False)
    with pytest.raises(ValueError):
        search.fit(X, y)
