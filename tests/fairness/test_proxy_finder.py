"""Proxy search (quality gate, shares, cut-off, selection and fallback), the correlation model built on
local Spark, and the majority/minority mapping of protected groups onto the proxies' values."""
import itertools
import logging
import math
import statistics
import subprocess
import sys
import uuid

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.fairness.batch.utils import constants
from orvik_dralk_utils.fairness.batch.utils.date_util import DateUtil
from orvik_dralk_utils.fairness.batch.utils.indirect_bias import proxy_finder
from orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_finder import BandAssigners, ProxyFinder
from orvik_dralk_utils.fairness.batch.utils.sql_utils import SQLUtils

MODULE = "orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_finder"
NO_PROXY = "There are no correlated attributes for protected attribute 'sex'"
QUALITY = (
    "The quality of the generated correlation identification model is below threshold. "
    "Hence returning empty correlations for the protected attribute sex"
)


def messages(caplog, name=MODULE):
    return [r.getMessage() for r in caplog.records if r.name == name]


@pytest.fixture
def clock(monkeypatch):
    """A test clock on the class, advancing 2.5 s per reading: the steps must read it at call time."""
    ticks = itertools.count(start=1000, step=2500)
    monkeypatch.setattr(DateUtil, "current_milli_time", classmethod(lambda cls: next(ticks)))


@pytest.fixture(scope="module")
def tiny(spark):
    return spark.createDataFrame([(1.0, 2.0, "m")], "a0 double, a1 double, sex string")


def stub_finder(details):
    """ProxyFinder whose correlation model returns fixed details; the search reaches it through the class."""

    class Stub(ProxyFinder):
        @classmethod
        def build_correlation_identification_model(cls, data, features, categorical_features, label_column):
            Stub.called_with = (data.columns, features, categorical_features, label_column)
            return dict(details)

    return Stub


def classification(coefficients, accuracy=0.9):
    return {
        "model_type": constants.CLASSIFICATION_MODEL_TYPE,
        "accuracy": accuracy,
        "training_features": [f"a{i}" for i in range(len(coefficients))],
        "feature_coefficients": list(coefficients),
    }


def search(finder, tiny, n=2):
    model = {"feature_columns": [f"a{i}" for i in range(min(n, 2))], "categorical_columns": []}
    return finder.find_correlated_attributes(tiny, model, "sex")


class TestSearch:
    @pytest.mark.parametrize(
        "coefficients, expected",
        [
            ([2, -2], []),
            ([1, 2], [("a1", 0.6667), ("a0", 0.3333)]),
            ([3, -1, 0], [("a0", 0.75)]),
            ([5, 4, 3, 2, 1], [("a0", 0.3333), ("a1", 0.2667), ("a2", 0.2)]),
            ([1] * 7 + [3], [("a7", 0.3)]),
            ([14] * 5 + [10] * 3 + [0, 0], [(f"a{i}", 0.14) for i in range(5)]),
            ([11] * 5 + [9] * 5, []),
            ([16] * 6 + [4], [(f"a{i}", 0.16) for i in range(5)]),
            ([7] * 6, []),
            ([np.float64(0.5), np.float64(-1.5)], [("a1", 0.75), ("a0", 0.25)]),
        ],
        ids=["equal magnitudes of opposite sign", "strongest first", "cutoff raised by a wide spread",
             "shares below the minimum dropped", "one standout", "fallback takes all five", "five leading fall short",
             "at most five", "equal shares select none", "numpy coefficients"],
    )
    def test_selection(self, tiny, caplog, clock, coefficients, expected):
        caplog.set_level(logging.INFO)
        result = search(stub_finder(classification(coefficients)), tiny)
        assert [(e["feature"], e["correlation_value"]) for e in result] == expected
        assert all(list(e) == ["feature", "correlation_value"] for e in result)
        logged = messages(caplog)
        assert logged[0] == "Identifying correlated attributes for sex"
        assert logged[-1] == "Time taken to find correlated attributes for the protected attribute sex is 2.5 seconds."
        assert (NO_PROXY in logged) == (not expected)

    @pytest.mark.parametrize(
        "features, categorical",
        [(["a1", "a0"], ["a0"]), (["a1", "sex", "a0"], ["sex", "a0"]), (["a1", "SEX", "a0"], ["Sex", "a0"]),
         (["sEx", "a1", "sex", "a0"], ["a0", "SEX"])],
        ids=["other features", "the protected attribute among them", "the protected attribute in another case",
             "the protected attribute in several spellings"],
    )
    def test_model_gets_the_selected_columns(self, tiny, features, categorical):
        finder = stub_finder(classification([1, 2]))
        model = {"feature_columns": features, "categorical_columns": categorical}
        finder.find_correlated_attributes(tiny, model, "sex")
        assert finder.called_with == (["a1", "a0", "sex"], ["a1", "a0"], ["a0"], "sex")
        assert model == {"feature_columns": features, "categorical_columns": categorical}

    @pytest.mark.parametrize(
        "coefficients", [[0, 0, 0], [0.0, -0.0], [0]], ids=["integer zeros", "signed real zeros", "one zero"]
    )
    def test_all_zero_coefficients_mean_no_proxy(self, tiny, caplog, coefficients):
        caplog.set_level(logging.INFO)
        assert search(stub_finder(classification(coefficients)), tiny) == []
        assert NO_PROXY in messages(caplog) and messages(caplog)[-1].startswith("Time taken to find")

    @pytest.mark.parametrize("coefficients", [[], [3]], ids=["no feature", "one feature"])
    def test_fewer_than_two_features_is_a_statistics_error(self, tiny, coefficients):
        with pytest.raises(statistics.StatisticsError):
            search(stub_finder(classification(coefficients)), tiny)

    @pytest.mark.parametrize(
        "features, categorical, error, named",
        [
            ([], [], ValueError, "No candidate column was given for the proxy search of 'sex'"),
            (["a0"], [], statistics.StatisticsError, "but only one was given, 'a0'"),
            ([], ["a1"], statistics.StatisticsError, "but only one was given, 'a1'"),
            (["a0", "a0"], ["a0"], statistics.StatisticsError, "but only one was given, 'a0'"),
            (["a0", "sex"], ["sex"], statistics.StatisticsError, "but only one was given, 'a0'"),
        ],
        ids=["none", "one feature", "one categorical column only", "one column named three times",
             "one feature besides the protected attribute"],
    )
    def test_fewer_than_two_candidates_are_refused_before_any_model(self, tiny, caplog, features, categorical, error,
                                                                    named):
        caplog.set_level(logging.INFO)

        class NoModel(ProxyFinder):
            @classmethod
            def build_correlation_identification_model(cls, data, features, categorical_features, label_column):
                raise AssertionError("a model was built")

        model = {"feature_columns": features, "categorical_columns": categorical}
        for finder in (NoModel, ProxyFinder):
            with pytest.raises(error) as err:
                finder.find_correlated_attributes(tiny, model, "sex")
            message = str(err.value)
            assert type(err.value) is error and named in message and "at least two candidate columns" in message
            assert 'model_details "feature_columns" and "categorical_columns" other than the protected' in message
        assert messages(caplog) == ["Identifying correlated attributes for sex"] * 2

    @pytest.mark.parametrize(
        "details, passes",
        [
            (classification([1, 2], accuracy=0.75), True),
            (classification([1, 2], accuracy=0.7499), False),
            (classification([1, 2], accuracy=None), False),
            (classification([1, 2], accuracy=float("nan")), False),
            ({**classification([1, 2]), "model_type": constants.REGRESSION_MODEL_TYPE, "normalized_rmse": 1}, True),
            ({**classification([1, 2]), "model_type": constants.REGRESSION_MODEL_TYPE, "normalized_rmse": 1.0001}, False),
            ({**classification([1, 2]), "model_type": constants.REGRESSION_MODEL_TYPE, "normalized_rmse": math.nan}, False),
            ({**classification([1, 2]), "model_type": constants.REGRESSION_MODEL_TYPE}, False),
            ({**classification([1, 2], accuracy=0.1), "model_type": "something else"}, True),
        ],
        ids=["accuracy at the threshold", "accuracy below", "no accuracy", "nan accuracy", "error at one",
             "error above one", "nan error", "no error", "other model type"],
    )
    def test_quality_gate(self, tiny, caplog, details, passes):
        caplog.set_level(logging.INFO)
        result = search(stub_finder(details), tiny)
        logged = messages(caplog)
        if passes:
            assert [e["feature"] for e in result] == ["a1", "a0"] and QUALITY not in logged
        else:
            assert result == [] and logged[-1] == QUALITY
            assert not any(m.startswith("Time taken") for m in logged)
            # the level at which the runtime proxy search logs its failed gate as well
            assert caplog.records[-1].levelno == logging.INFO

    @pytest.mark.parametrize(
        "model, attribute, match",
        [
            ([], "sex", "Argument 'model_details' has incorrect type"),
            ({"feature_columns": ["a0"], "categorical_columns": []}, b"sex", "Argument 'protected_attribute'"),
        ],
        ids=["model details as a list", "attribute as bytes"],
    )
    def test_argument_checks_come_first(self, tiny, caplog, model, attribute, match):
        caplog.set_level(logging.INFO)
        with pytest.raises(TypeError, match=match):
            ProxyFinder.find_correlated_attributes(tiny, model, attribute)
        assert messages(caplog) == []


    def test_thresholds_are_read_when_used(self, tiny, monkeypatch):
        monkeypatch.setattr(proxy_finder, "CORRELATION_COEFFICIENT_THRESHOLD", 0.5)
        result = search(stub_finder(classification([5, 4, 3, 2, 1])), tiny)
        # No share reaches 0.5 alone; the fallback takes the leaders until they reach 0.6.
        assert [e["feature"] for e in result] == ["a0", "a1"]


@pytest.mark.parametrize(
    "matrix, expected",
    [([[1, -2], [-3, 4]], [4, 6]), ([[0.5, -0.25]], [0.5, 0.25]), (np.array([[1.5, -2.0], [0.5, 1.0]]), [2.0, 3.0])],
    ids=["integer rows", "one real row", "numpy matrix"],
)
def test_aggregate_coefficients(matrix, expected):
    assert ProxyFinder.get_aggregate_coefficients(matrix) == expected


@pytest.mark.parametrize("matrix", [[], [[1], [1, 2]]], ids=["empty", "ragged"])
def test_aggregate_coefficients_refuses_ragged_or_empty(matrix):
    with pytest.raises(ValueError):
        ProxyFinder.get_aggregate_coefficients(matrix)


@pytest.fixture(scope="module")
def labelled(spark):
    """A label that the first feature predicts, a noise feature, a text and a truth-valued feature; the
    dotted, spaced and backticked names must reach the right columns."""
    rng = np.random.default_rng(7)
    rows = []
    for i in range(400):
        signal = float(rng.normal())
        label = signal > 0
        rows.append(
            (signal, float(rng.normal()), "north" if i % 3 else "south", bool(i % 2), "yes" if label else "no", label,
             signal * 3.0 + 1.0, 5.0)
        )
    return spark.createDataFrame(
        rows,
        "`sig.nal` double, `no ise` double, `re``gion` string, flag boolean, target string, truth boolean, "
        "amount double, constant double",
    )


def finder_logs(caplog):
    return [m for m in messages(caplog) if "correlation identification model" in m or "regression model" in m]


class TestCorrelationModel:
    FEATURES = ["sig.nal", "no ise", "re`gion", "flag"]

    @pytest.mark.parametrize("label", ["target", "truth"], ids=["text label", "truth label"])
    def test_text_or_truth_label_trains_a_classifier(self, labelled, caplog, label):
        caplog.set_level(logging.INFO)
        details = ProxyFinder.build_correlation_identification_model(
            labelled, self.FEATURES, ["re`gion", "flag"], label
        )
        assert list(details) == ["model_type", "accuracy", "training_features", "feature_coefficients"]
        assert details["model_type"] == constants.CLASSIFICATION_MODEL_TYPE
        assert details["training_features"] == ["re`gion", "flag", "sig.nal", "no ise"]
        coefficients = details["feature_coefficients"]
        assert len(coefficients) == 4 and all(isinstance(c, np.float64) for c in coefficients)
        assert abs(coefficients[2]) == max(abs(c) for c in coefficients)
        assert details["accuracy"] > 0.75
        assert finder_logs(caplog)[:2] == [
            f"Started building correlation identification model for the protected attribute {label}",
            f"Building logistic regression model to identify correlated attributes for {label}",
        ]
        assert finder_logs(caplog)[2].startswith(
            f"Time taken to build correlation identification model for the protected attribute {label} is "
        )

    def test_numeric_label_trains_a_linear_regression(self, labelled, caplog):
        caplog.set_level(logging.INFO)
        details = ProxyFinder.build_correlation_identification_model(labelled, self.FEATURES, ["re`gion"], "amount")
        assert list(details) == ["model_type", "normalized_rmse", "training_features", "feature_coefficients"]
        assert details["model_type"] == constants.REGRESSION_MODEL_TYPE
        assert details["training_features"] == ["re`gion", "sig.nal", "no ise", "flag"]
        assert len(details["feature_coefficients"]) == 4 and 0 <= details["normalized_rmse"] < 1
        assert "Building linear regression model to identify correlated attributes for amount" in messages(caplog)

    def test_label_constant_over_the_test_rows_gives_zero_error(self, labelled):
        details = ProxyFinder.build_correlation_identification_model(labelled, ["sig.nal", "no ise"], [], "constant")
        assert details["normalized_rmse"] == 0 and type(details["normalized_rmse"]) is int

    def test_categorical_feature_outside_the_features_still_enters(self, labelled):
        details = ProxyFinder.build_correlation_identification_model(labelled, ["sig.nal"], ["re`gion"], "target")
        assert details["training_features"] == ["re`gion", "sig.nal"] and len(details["feature_coefficients"]) == 2

    @pytest.mark.parametrize(
        "label, key", [("target", "accuracy"), ("amount", "normalized_rmse")], ids=["classifier", "regression"]
    )
    def test_empty_test_split_fails_the_gate(self, labelled, monkeypatch, caplog, label, key):
        from pyspark.sql import DataFrame

        monkeypatch.setattr(DataFrame, "randomSplit", lambda self, weights, seed=None: [self, self.limit(0)])
        details = ProxyFinder.build_correlation_identification_model(labelled, ["sig.nal", "no ise"], [], label)
        assert math.isnan(details[key])
        caplog.set_level(logging.INFO)
        model = {"feature_columns": ["sig.nal", "no ise"], "categorical_columns": []}
        assert ProxyFinder.find_correlated_attributes(labelled, model, label) == []
        assert messages(caplog)[-1].startswith("The quality of the generated correlation identification model")

    @pytest.mark.parametrize(
        "args, match",
        [
            ((("a",), [], "t"), "Argument 'features'"),
            ((["a"], None, "t"), "Argument 'categorical_features'"),
            ((["a"], [], 1), "Argument 'label_column'"),
        ],
        ids=["features as a tuple", "no categorical list", "label name as a number"],
    )
    def test_argument_checks(self, labelled, args, match):
        with pytest.raises(TypeError, match=match):
            ProxyFinder.build_correlation_identification_model(labelled, *args)

    def test_search_finds_the_signal(self, labelled):
        model = {"feature_columns": self.FEATURES, "categorical_columns": ["re`gion", "flag"]}
        result = ProxyFinder.find_correlated_attributes(labelled, model, "truth")
        assert result and result[0]["feature"] == "sig.nal"


def table_with_holes():
    """What spark.createDataFrame gives from a pandas frame: NaN stays NaN in a double column, None is null
    in a text one."""
    rng = np.random.default_rng(5)
    signal = rng.normal(size=300)
    return pd.DataFrame({
        "sig.nal": signal, "noise": rng.normal(size=300), "region": np.where(signal > 1, "north", "south"),
        "target": np.where(signal > 0, "yes", "no"), "amount": signal * 2.0 + 1.0,
        "unused": np.where(np.arange(300) % 3 == 0, np.nan, 1.0),
    })


def jobs_of(spark, action):
    """How many Spark jobs `action` runs."""
    group = f"counted-{uuid.uuid4()}"
    context = spark.sparkContext
    context.setJobGroup(group, "counted action")
    try:
        action()
    finally:
        context.setLocalProperty("spark.jobGroup.id", None)
    return len(context.statusTracker().getJobIdsForGroup(group))


def refusal(spark, frame, model, label):
    """The ValueError's text of a refused search, and how many Spark jobs ran before it."""
    texts = []

    def search():
        with pytest.raises(ValueError) as err:
            ProxyFinder.find_correlated_attributes(frame, model, label)
        texts.append(str(err.value))

    jobs = jobs_of(spark, search)
    return texts[0], jobs


MISSING = ("The proxy search needs complete rows, but missing values were found in {}. Fill the missing values, or "
           "drop the rows that hold them, before the search.")
INFINITE = ("The proxy search needs finite numbers, but infinite values (inf or -inf) were found in {}. Replace the "
            "infinite values, or drop the rows that hold them, before the search.")


class TestMissingValues:
    MODEL = {"feature_columns": ["sig.nal", "noise", "region"], "categorical_columns": ["region"]}

    @pytest.mark.parametrize(
        "label, holes, single, message",
        [
            ("target", {"sig.nal": np.nan}, [], MISSING.format("the candidate column 'sig.nal'")),
            ("target", {"region": None}, [], MISSING.format("the candidate column 'region'")),
            ("target", {"target": None}, [], MISSING.format("the protected attribute 'target'")),
            ("amount", {"noise": np.nan, "region": None, "amount": np.nan}, [],
             MISSING.format("the candidate columns 'region', 'noise' and in the protected attribute 'amount'")),
            ("target", {"sig.nal": np.inf}, [], INFINITE.format("the candidate column 'sig.nal'")),
            ("amount", {"noise": -np.inf, "amount": np.inf}, [],
             INFINITE.format("the candidate column 'noise' and in the protected attribute 'amount'")),
            ("target", {"noise": np.inf, "sig.nal": np.nan}, [], MISSING.format("the candidate column 'sig.nal'")),
            ("target", {"noise": np.inf}, ["noise"], INFINITE.format("the candidate column 'noise'")),
        ],
        ids=["NaN in a double feature", "null in a text feature", "null text protected attribute",
             "features and numeric protected attribute", "inf in a double feature",
             "-inf in a feature and inf in the numeric protected attribute", "missing values named before infinite ones",
             "inf in a single-precision feature"],
    )
    def test_missing_values_are_refused_naming_the_columns(self, spark, label, holes, single, message):
        """`single`: the columns that Spark holds as single-precision `float` rather than `double`."""
        from pyspark.sql import functions as F

        table = table_with_holes()
        for column, value in holes.items():
            table.loc[[4, 200], column] = value
        frame = spark.createDataFrame(table)
        for column in single:
            frame = frame.withColumn(column, F.col(column).cast("float"))
        # Infinite values are counted by the one aggregation that looks for missing ones, before any stage.
        one_aggregation = jobs_of(spark, lambda: frame.agg(F.count(F.lit(1))).first())
        assert refusal(spark, frame, dict(self.MODEL), label) == (message, one_aggregation)

    NO_ROWS = ("The data frame has no rows, so the proxy search of '{}' has nothing to fit its model on. Search a "
               "data frame that holds rows.")

    @pytest.mark.parametrize(
        "rows, features, categorical, label, message, most_jobs",
        [
            ("none", ["sig.nal", "noise", "region"], ["region"], "target", NO_ROWS.format("target"), 1),
            ("none", ["sig.nal", "noise", "region"], ["region"], "amount", NO_ROWS.format("amount"), 1),
            ("all", ["sig.nal", "noise", "region"], [], "target",
             "The feature column 'region' holds text (Spark type string) but is not listed as categorical, and the "
             "correlation model reads the other features as numbers. List it among the categorical columns, or "
             "convert it to numbers first.", 0),
            ("none", ["sig.nal", "region", "target"], [], "amount",
             "The feature columns 'region', 'target' hold text (Spark type string) but are not listed as "
             "categorical, and the correlation model reads the other features as numbers. List them among the "
             "categorical columns, or convert them to numbers first.", 0),
        ],
        ids=["no rows, text label", "no rows, numeric label", "text feature not listed as categorical",
             "two text features, before the rows are counted"],
    )
    def test_data_no_model_can_be_fit_on_is_refused_before_any_stage(self, spark, rows, features, categorical, label,
                                                                      message, most_jobs):
        frame = spark.createDataFrame(table_with_holes())
        if rows == "none":
            frame = frame.where("false")
        # The checks read the schema, and the rows only through the one aggregation that looks for missing
        # values: no stage is fit, and no scan of its own is added.
        text, jobs = refusal(spark, frame, {"feature_columns": features, "categorical_columns": categorical}, label)
        assert text == message
        assert jobs <= most_jobs

    def test_columns_the_model_does_not_use_may_miss_values(self, spark):
        frame = spark.createDataFrame(table_with_holes())
        result = ProxyFinder.find_correlated_attributes(frame, dict(self.MODEL), "target")
        assert result and result[0]["feature"] == "sig.nal"


@pytest.fixture(scope="module")
def penguins_df(spark, penguins):
    return spark.createDataFrame(penguins.dropna())


PENGUIN_MODEL = {
    "feature_columns": ["species", "island", "bill_length_mm", "bill_depth_mm", "flipper_length_mm", "body_mass_g"],
    "categorical_columns": ["species", "island"],
}


def test_penguin_proxies_of_sex(penguins_df):
    result = ProxyFinder.find_correlated_attributes(penguins_df, PENGUIN_MODEL, "sex")
    assert 1 <= len(result) <= 5
    shares = [e["correlation_value"] for e in result]
    assert shares == sorted(shares, reverse=True) and all(0 < s <= 1 for s in shares)
    assert {e["feature"] for e in result} <= set(PENGUIN_MODEL["feature_columns"])


@pytest.mark.parametrize("spelling", ["sex", "SEX", "Sex"])
def test_the_protected_attribute_among_the_features_is_no_proxy(penguins_df, monkeypatch, spelling):
    """Models often use the protected attribute as a feature; the search must weigh the other features only,
    also when the model spells it in another letter case, which Spark reads as the same column."""
    from pyspark.sql import DataFrame

    split = DataFrame.randomSplit
    monkeypatch.setattr(DataFrame, "randomSplit", lambda self, weights, seed=None: split(self, weights, seed=11))
    with_sex = {"feature_columns": PENGUIN_MODEL["feature_columns"] + [spelling],
                "categorical_columns": [spelling] + PENGUIN_MODEL["categorical_columns"]}
    result = ProxyFinder.find_correlated_attributes(penguins_df, with_sex, "sex")
    assert result and not [e["feature"] for e in result if e["feature"].lower() == "sex"]
    assert result == ProxyFinder.find_correlated_attributes(penguins_df, PENGUIN_MODEL, "sex")
    details = ProxyFinder.build_correlation_identification_model(
        penguins_df, with_sex["feature_columns"], with_sex["categorical_columns"], "sex")
    assert details["training_features"] == ["species", "island", "bill_length_mm", "bill_depth_mm",
                                            "flipper_length_mm", "body_mass_g"]
    assert len(details["feature_coefficients"]) == 6
    assert with_sex["feature_columns"][-1] == spelling and with_sex["categorical_columns"][0] == spelling


def test_a_numerical_protected_attribute_in_another_case_is_no_proxy(spark):
    """The regression path: a number-valued protected attribute listed among the features as "AMOUNT"."""
    rng = np.random.default_rng(3)
    signal, noise, other, error = rng.normal(size=(4, 300))
    rows = [tuple(float(v) for v in row) for row in zip(signal, noise, other, 3 * signal + 0.1 * error)]
    frame = spark.createDataFrame(rows, "signal double, noise double, other double, amount double")
    model = {"feature_columns": ["signal", "noise", "AMOUNT", "other"], "categorical_columns": []}
    details = ProxyFinder.build_correlation_identification_model(frame, model["feature_columns"], [], "amount")
    assert details["training_features"] == ["signal", "noise", "other"]
    result = ProxyFinder.find_correlated_attributes(frame, model, "amount")
    assert result and result[0]["feature"] == "signal"
    assert "AMOUNT" not in [e["feature"] for e in result]


def values_of(mapping):
    return {c["feature"]: c["values"] for c in mapping["correlations"]}


class TestMajorityMinority:
    def test_penguin_groups(self, penguins_df, caplog, clock):
        caplog.set_level(logging.INFO)
        majority, minority = BandAssigners.find_correlated_maj_min(
            penguins_df, {"feature": "sex", "majority": ["male"], "minority": ["female"]}, ["body_mass_g", "island"]
        )
        assert [m["feature_value"] for m in majority] == ["male"] and [m["feature_value"] for m in minority] == ["female"]
        for mapping in majority + minority:
            assert list(mapping) == ["feature_value", "correlations"]
            bins, islands = values_of(mapping)["body_mass_g"], values_of(mapping)["island"]
            assert 1 < len(bins) <= 10 and all(b["feature_value"][0] <= b["feature_value"][1] for b in bins)
            assert math.isclose(sum(b["relative_weight"] for b in bins), 1, abs_tol=1e-3)
            assert {i["feature_value"] for i in islands} <= {"Biscoe", "Dream", "Torgersen"}
        male_rows = penguins_df.filter("sex = 'male'").count()
        biscoe = penguins_df.filter("sex = 'male' AND island = 'Biscoe'").count()
        assert {"feature_value": "Biscoe", "relative_weight": round(biscoe / male_rows, 4)} in values_of(majority[0])[
            "island"
        ]
        root = [r.getMessage() for r in caplog.records if r.name == "root"]
        assert root == ["Started finding correlated majority/minority for the protected attribute sex"]
        assert messages(caplog) == [
            "Time taken to find correlated majority/minority for the protected attribute sex is 2.5 seconds."
        ]

    def test_categorical_values_top_ten_and_nulls(self, spark):
        rows = [(f"v{i:02d}",) for i in range(12) for _ in range(12 - i)] + [(None,)] * 20
        df = spark.createDataFrame(rows, "`c.d` string")
        values = BandAssigners.get_mapping_for_categorical_corr_attr(df, "c.d")
        total = len(rows)
        assert [v["feature_value"] for v in values] == [None] + [f"v{i:02d}" for i in range(9)]
        assert values[0]["relative_weight"] == round(20 / total, 4)

    def test_tiny_share_is_left_out(self, spark):
        df = spark.range(20001).selectExpr("IF(id = 0, 'rare', 'common') AS c")
        assert BandAssigners.get_mapping_for_categorical_corr_attr(df, "c") == [
            {"feature_value": "common", "relative_weight": 1.0}
        ]

    # The bucket count is a count however it is written: an int, a whole real or a NumPy integer.
    @pytest.mark.parametrize("bins", [10, 10.0, np.int64(10)], ids=["int", "whole real", "NumPy integer"])
    def test_numerical_bins_of_few_values(self, spark, monkeypatch, bins):
        monkeypatch.setattr(proxy_finder, "BINS_COUNT", bins)
        df = spark.createDataFrame([(1,)] * 2 + [(2,)] * 5 + [(3,)] * 3 + [(None,)] * 9, "`x y` int")
        assert BandAssigners.get_mapping_for_numerical_corr_attr(df, "x y") == [
            {"feature_value": [2, 2], "relative_weight": 0.5},
            {"feature_value": [3, 3], "relative_weight": 0.3},
            {"feature_value": [1, 1], "relative_weight": 0.2},
        ]

    @pytest.mark.parametrize(
        "rows", [[(None,)] * 3, [], [(float("nan"),), (None,)]], ids=["only nulls", "no rows", "nan and null"]
    )
    def test_numerical_attribute_without_values_has_no_bins(self, spark, rows):
        df = spark.createDataFrame(rows, "x double")
        assert BandAssigners.get_mapping_for_numerical_corr_attr(df, "x") == []

    @pytest.mark.parametrize("infinite", [math.inf, -math.inf], ids=["inf", "-inf"])
    def test_infinite_values_are_refused_naming_the_attribute(self, spark, infinite):
        # A bin reaching infinity would pass on to the group counts, whose bucketizer refuses it.
        rows = [("g", float(i)) for i in range(40)] + [("g", infinite), ("g", None)]
        df = spark.createDataFrame(rows, "p string, `x y` double")
        with pytest.raises(ValueError) as err:
            BandAssigners.find_correlated_maj_min(df, {"feature": "p", "majority": ["g"], "minority": []}, ["x y"])
        assert str(err.value) == (
            "The correlated attribute 'x y' holds infinite values (inf or -inf), which no bin of the group counts "
            "can hold. Replace the infinite values, or drop the rows that hold them, before the mapping.")

    @pytest.fixture(scope="class")
    @classmethod
    def groups(cls, spark):
        rows = [
            ("O'Brien", True, 10, "a", 1.0),
            ("O'Brien", False, 20, "b", 2.0),
            ("Brien", True, 30, "a", None),
            ("' OR '1'='1", False, 40, "b", 4.0),
            (None, None, 50, "a", 5.0),
        ]
        return spark.createDataFrame(rows, "`p.name` string, `fl``ag` boolean, age int, `c d` string, score double")

    def test_text_groups_with_quotes_and_nulls(self, groups):
        majority, minority = BandAssigners.find_correlated_maj_min(
            groups, {"feature": "p.name", "majority": ["O'Brien", None], "minority": ["nobody"]}, ["c d", "score"]
        )
        obrien, null_group = majority
        assert values_of(obrien)["c d"] == [
            {"feature_value": "a", "relative_weight": 0.5},
            {"feature_value": "b", "relative_weight": 0.5},
        ]
        assert values_of(null_group)["score"] == [{"feature_value": [5.0, 5.0], "relative_weight": 1.0}]
        assert minority == [{"feature_value": "nobody", "correlations": [
            {"feature": "c d", "values": []}, {"feature": "score", "values": []}]}]

    def test_truth_valued_protected_attribute(self, groups):
        majority, _ = BandAssigners.find_correlated_maj_min(
            groups, {"feature": "fl`ag", "majority": [True], "minority": []}, ["age"]
        )
        assert sorted(tuple(b["feature_value"]) for b in values_of(majority[0])["age"]) == [(10, 10), (30, 30)]

    def test_numeric_protected_attribute_uses_ranges(self, groups):
        majority, minority = BandAssigners.find_correlated_maj_min(
            groups, {"feature": "age", "majority": [[10, 30]], "minority": [[31, 50]]}, ["c d"]
        )
        assert values_of(majority[0])["c d"] == [
            {"feature_value": "a", "relative_weight": 0.6667},
            {"feature_value": "b", "relative_weight": 0.3333},
        ]
        assert majority[0]["feature_value"] == [10, 30]
        assert [v["feature_value"] for v in values_of(minority[0])["c d"]] in (["a", "b"], ["b", "a"])

    def test_group_filters_are_looked_up_when_used(self, groups, monkeypatch):
        calls = []
        original = SQLUtils.get_cat_filter_query.__func__

        def recording(cls, *args):
            calls.append(args)
            return original(cls, *args)

        monkeypatch.setattr(SQLUtils, "get_cat_filter_query", classmethod(recording))
        BandAssigners.find_correlated_maj_min(
            groups, {"feature": "p.name", "majority": ["Brien"], "minority": []}, ["c d"]
        )
        assert calls == [("p.name", "==", ["Brien"])]

    def test_empty_lists(self, groups):
        majority, minority = BandAssigners.find_correlated_maj_min(
            groups, {"feature": "p.name", "majority": [], "minority": ["Brien"]}, []
        )
        assert majority == [] and minority == [{"feature_value": "Brien", "correlations": []}]

    @pytest.mark.parametrize(
        "details, attributes, error, match",
        [
            ([], ["c d"], TypeError, "Argument 'protected_attribute_details'"),
            ({"feature": "p.name", "majority": [], "minority": []}, ("c d",), TypeError, "Argument 'correlated_attributes'"),
            ({"feature": "p.name", "majority": [], "minority": None}, ["c d"], TypeError,
             r"Argument 'protected_attribute_details\[.minority.\]'"),
            ({"feature": "p.name", "majority": "Brien", "minority": []}, ["c d"], TypeError,
             r"Argument 'protected_attribute_details\[.majority.\]'"),
        ],
        ids=["details as a list", "attributes as a tuple", "no minority list", "majority as text"],
    )
    def test_argument_checks(self, groups, details, attributes, error, match):
        with pytest.raises(error, match=match):
            BandAssigners.find_correlated_maj_min(groups, details, attributes)

    def test_formatted_values(self):
        assert BandAssigners.get_formatted_correlation_values({"x": 0.5, None: 0.25}) == [
            {"feature_value": "x", "relative_weight": 0.5},
            {"feature_value": None, "relative_weight": 0.25},
        ]
        with pytest.raises(TypeError, match="Argument 'correlation_info'"):
            BandAssigners.get_formatted_correlation_values([("x", 0.5)])


def test_module_surface():
    assert (proxy_finder.MODEL_ACCURACY_THRESHOLD, proxy_finder.CORRELATION_COEFFICIENT_THRESHOLD) == (0.75, 0.15)
    assert proxy_finder.CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD == 0.6
    assert proxy_finder.BINS_COUNT == 10 and type(proxy_finder.BINS_COUNT) is int
    assert proxy_finder.logger.name == MODULE and not proxy_finder.logger.handlers
    assert ProxyFinder.__module__ == MODULE and BandAssigners.__qualname__ == "BandAssigners"


def test_loads_without_spark():
    code = (
        "import sys\n"
        "sys.modules['pyspark'] = None\n"
        f"import {MODULE} as m\n"
        "assert not any(hasattr(m, n) for n in ('F', 'Pipeline', 'LogisticRegression'))\n"
        "from orvik_dralk_utils.fairness.batch.utils.indirect_bias import proxy_group_counter as g\n"
        "assert not hasattr(g, 'Bucketizer') and not hasattr(g, 'F')\n"
        "try:\n"
        "    g.ProxyGroupCounter._get_group_counts_for_num_correlated_attr(\n"
        "        {'feature': 'x', 'values': [{'feature_value': [0, 1]}]}, None, None, 1, 0)\n"
        "except TypeError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    # Without Spark no Spark frame exists: the frame is refused before any Spark name is reached.
    assert out.stdout.strip() == "Argument 'group_df' takes a Spark DataFrame, not None: pass the frame."


def test_each_group_is_filtered_once(spark):
    """The source rows pass a counting function whenever Spark reads them: a group's rows are filtered
    once for all its attributes, not once per attribute or per Spark job."""
    from pyspark.sql import functions as F

    reads = spark.sparkContext.accumulator(0)

    def counted(value):
        reads.add(1)
        return value

    rows = [(f"g{i % 3}", f"c{i % 4}", float(i), i % 5) for i in range(300)]
    source = spark.createDataFrame(rows, "g string, c string, x double, n int").withColumn(
        "g", F.udf(counted, "string").asNondeterministic()(F.col("g"))
    )
    BandAssigners.find_correlated_maj_min(source, {"feature": "g", "majority": ["g0", "g1"], "minority": ["g2"]},
                                          ["c", "x", "n"])
    assert reads.value == 3 * len(rows)
