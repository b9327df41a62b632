"""AssociationScanner: preparation, model kind, fitted weights and quality, and the proxy selection."""
import logging
import math
import statistics
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from bench.reference.runtime_distribution import reference_proxy_search
from service.runtime.indirect_bias.utils import association_scanner, proxy_fairness_settings
from service.runtime.indirect_bias.utils.association_scanner import AssociationScanner
from tests.fairness import column_dtypes

MODULE = "service.runtime.indirect_bias.utils.association_scanner"


def mixed_table():
    return pd.DataFrame({
        "a": ["x", "y", None, "x"],
        "b": np.array([1, 2, 3, 4], dtype="int64"),
        "c": [True, False, True, True],
        "d": [1.5, np.nan, 3.0, 4.0],
        "e": ["b", "a", None, "b"],
        "t": np.array([0, 1, 0, 1], dtype="int64"),
    })


def proxy_table(rows=600, seed=3):
    """A protected text attribute `g` that `zip` predicts well, a numeric `income` that `zip` drives,
    five noise columns and a label `t`."""
    rng = np.random.default_rng(seed)
    g = rng.choice(["f", "m"], rows)
    zip_code = np.where(g == "m", rng.integers(0, 4, rows), rng.integers(4, 8, rows)).astype("int64")
    frame = pd.DataFrame({"zip": zip_code, "g": g})
    for i in range(5):
        frame[f"n{i}"] = rng.normal(0, 0.05, rows)
    frame["income"] = zip_code * 3.0 + rng.normal(0, 0.5, rows)
    frame["t"] = rng.integers(0, 2, rows).astype("int64")
    return frame


class TestPreparation:
    def test_columns_grouped_by_type_and_texts_coded(self):
        table = mixed_table()
        before = table.copy()
        prepared, headers, obj_headers = AssociationScanner.pre_processing_df(table, "a", "t")
        assert list(prepared.columns) == ["b", "t", "d", "a", "e"]
        assert headers == ["a", "b", "c", "d", "e"]
        assert obj_headers == ["a", "e"]
        assert prepared["e"].tolist() == [1, 0, -1, 1]
        assert np.isnan(prepared["d"][1])
        pd.testing.assert_frame_equal(table, before)

    @pytest.mark.parametrize("dtype", column_dtypes.DTYPES)
    def test_columns_of_each_dtype(self, dtype):
        table = mixed_table()
        table.insert(2, "x", column_dtypes.column(dtype, [2, 0, 1, 2], missing=[1]))
        before = table.copy()
        prepared, headers, obj_headers = AssociationScanner.pre_processing_df(table, "a", "t")
        # The int64, then float64, then object columns, these coded; a string column is the object column
        # of its texts. Every other dtype is left out, nullable Int64 and Float64 too.
        read = table.assign(x=column_dtypes.read(table["x"]))
        of = {kind: [c for c in read if str(read[c].dtype) == kind] for kind in ("int64", "float64", "object")}
        expected = pd.concat([read[of["int64"]], read[of["float64"]],
                              read[of["object"]].apply(lambda c: c.astype("category").cat.codes)], axis=1)
        pd.testing.assert_frame_equal(prepared, expected)
        assert headers == ["a", "b", "x", "c", "d", "e"]
        assert obj_headers == of["object"]
        pd.testing.assert_frame_equal(table, before)

    def test_truth_valued_target_is_left_out_everywhere(self):
        prepared, headers, _ = AssociationScanner.pre_processing_df(mixed_table(), "a", "c")
        assert "c" not in prepared.columns and "c" not in headers

    @pytest.mark.parametrize(
        "attribute, kind",
        [("a", "categorical"), ("b", "continuous"), ("d", "continuous"), ("absent", "continuous")],
        ids=["text column", "integer column", "real column", "absent column"],
    )
    def test_model_kind_follows_storage_type(self, attribute, kind):
        assert AssociationScanner.category_finder(attribute, ["a", "e"]) == kind


class TestScoring:
    def test_categorical_weights_are_the_first_row_of_a_fit_on_the_leading_rows(self):
        prepared, _, _ = AssociationScanner.pre_processing_df(proxy_table(), "g", "t")
        coef, accuracy = AssociationScanner.find_correlation_coefficient(prepared, "g", "t", "categorical")
        predictors = [c for c in prepared.columns if c not in ("g", "t")]
        model = LogisticRegression().fit(prepared[predictors][:480], prepared["g"][:480])
        assert coef == pytest.approx(np.abs(model.coef_[0]).tolist())
        assert accuracy == pytest.approx((model.predict(prepared[predictors][480:]) == prepared["g"][480:]).mean())
        assert all(isinstance(c, float) and c >= 0 for c in coef)

    def test_continuous_quality_is_rmse_over_sample_spread_of_held_out_rows(self):
        prepared, _, _ = AssociationScanner.pre_processing_df(proxy_table(), "g", "t")
        coef, quality = AssociationScanner.find_correlation_coefficient(prepared, "income", "t", "continuous")
        predictors = [c for c in prepared.columns if c not in ("income", "t")]
        model = LinearRegression().fit(prepared[predictors][:480], prepared["income"][:480])
        held_out = prepared["income"][480:]
        rmse = math.sqrt(((model.predict(prepared[predictors][480:]) - held_out) ** 2).mean())
        assert coef == pytest.approx(np.abs(model.coef_).tolist())
        assert quality == pytest.approx(rmse / statistics.stdev(held_out))

    def test_split_keeps_table_order_whatever_the_index(self):
        table = proxy_table(rows=11)
        table.index = range(100, 89, -1)
        prepared, _, _ = AssociationScanner.pre_processing_df(table, "g", "t")
        _, quality = AssociationScanner.find_correlation_coefficient(prepared, "income", "t", "continuous")
        predictors = [c for c in prepared.columns if c not in ("income", "t")]
        model = LinearRegression().fit(prepared[predictors].iloc[:8], prepared["income"].iloc[:8])
        held_out = prepared["income"].iloc[8:]
        rmse = math.sqrt(((model.predict(prepared[predictors].iloc[8:]) - held_out) ** 2).mean())
        assert quality == pytest.approx(rmse / statistics.stdev(held_out))

    def test_equal_held_out_values_give_infinity_not_an_error(self):
        table = pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0],
                              "y": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 4.0, 4.0]})
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            _, quality = AssociationScanner.find_correlation_coefficient(table, "y", "t", "continuous")
        assert quality == math.inf

    def test_unknown_kind_gives_none(self):
        prepared, _, _ = AssociationScanner.pre_processing_df(proxy_table(40), "g", "t")
        assert AssociationScanner.find_correlation_coefficient(prepared, "income", "t", "numeric") is None

    def test_protected_attribute_left_out_by_preparation_raises_key_error(self):
        prepared, _, _ = AssociationScanner.pre_processing_df(mixed_table(), "c", "t")
        with pytest.raises(KeyError):
            AssociationScanner.find_correlation_coefficient(prepared, "c", "t", "continuous")


def scanner_with(coef, quality):
    """A subclass whose model gives fixed weights: the selection reaches it through the class."""

    class Fixed(AssociationScanner):
        @classmethod
        def find_correlation_coefficient(cls, dataset, protected_attribute, target, pa_type):
            return list(coef), quality

    return Fixed


def select(coef, quality=1.0, kind="categorical"):
    names = [chr(ord("a") + i) for i in range(len(coef))]
    prepared = pd.DataFrame({n: [0] for n in names} | {"p": [0], "t": [0]})
    obj = ["p"] if kind == "categorical" else []
    return scanner_with(coef, quality).co_related_attributes_identifier(prepared, [], obj, "p", "t")


def entries(*pairs):
    return [{"feature": f, "correlation_value": v} for f, v in pairs]


class TestSelection:
    @pytest.mark.parametrize("coef, expected", [
        ([4, 3, 2, 1], entries(("a", 0.4), ("b", 0.3))),
        ([5, 1, 1, 1], entries(("a", 0.625))),
        ([10, 10, 10, 10, 2, 2, 2, 2, 1, 1], entries(("a", 0.2), ("b", 0.2), ("c", 0.2), ("d", 0.2))),
        ([3] * 10, []),
        ([1, 3, 2, 3], entries(("b", 0.3333), ("d", 0.3333))),
        # 2469 / 20000 is the double just above 0.12345: the runtime's round gives 0.1235.
        ([4800, 4800, 4800, 2469, 782, 782, 782, 785],
         entries(("a", 0.24), ("b", 0.24), ("c", 0.24), ("d", 0.1235))),
        ([20, 20, 20, 10, 10, 5, 5, 5, 5],
         entries(("a", 0.2), ("b", 0.2), ("c", 0.2), ("d", 0.1), ("e", 0.1))),
        ([20, 15, 15, 10, 10, 10, 10, 5, 5], []),
    ], ids=["two above the threshold", "cutoff raised by a wide spread", "fallback of four", "equal shares select none",
            "ties keep feature order", "rounded share in the fallback", "fallback needs all five",
            "five leading fall short"])
    def test_shares_cutoff_ranking_threshold_and_fallback(self, coef, expected):
        assert select(coef) == expected

    @staticmethod
    def gate_lines(caplog):
        return [r.getMessage() for r in caplog.records if r.name == MODULE and r.levelno == logging.INFO]

    @pytest.mark.parametrize(
        "quality, kept", [(0.75, True), (0.7499, False), (math.nan, True)], ids=["at the threshold", "below", "nan"]
    )
    def test_accuracy_gate(self, caplog, quality, kept):
        caplog.set_level(logging.INFO, logger=MODULE)
        assert (select([4, 3, 2, 1], quality) != []) is kept
        # A failed gate gives the empty list of "no proxy"; only the log tells the two apart, at the info level
        # of the Spark proxy search's own gate line.
        assert self.gate_lines(caplog) == ([] if kept else [
            "The proxy search of 'p' returns no proxy: its model failed the quality gate, with a test accuracy of "
            "0.7499 below proxy_fairness_settings.MODEL_ACCURACY_THRESHOLD 0.75. The empty list does not say that no "
            "column predicts 'p'."])

    @pytest.mark.parametrize(
        "quality, kept",
        [(1.0, True), (1.0001, False), (math.inf, False), (math.nan, True)],
        ids=["at one", "above one", "infinite", "nan"],
    )
    def test_normalised_error_gate(self, caplog, quality, kept):
        caplog.set_level(logging.INFO, logger=MODULE)
        assert (select([4, 3, 2, 1], quality, kind="continuous") != []) is kept
        assert self.gate_lines(caplog) == ([] if kept else [
            f"The proxy search of 'p' returns no proxy: its model failed the quality gate, with a test RMSE of {quality} "
            "times the test rows' standard deviation, above 1. The empty list does not say that no column predicts "
            "'p'."])

    def test_all_zero_weights_give_an_empty_list_without_asking_statistics_about_nan(self, monkeypatch):
        # Some 3.10 releases raise on NaN data; the selection must not depend on which one runs.
        def strict(function):
            def call(data):
                if any(math.isnan(x) for x in data):
                    raise AssertionError(f"{function.__name__} asked about NaN shares")
                return function(data)
            return call

        monkeypatch.setattr(statistics, "mean", strict(statistics.mean))
        monkeypatch.setattr(statistics, "stdev", strict(statistics.stdev))
        assert select([0.0, 0.0, 0.0]) == []

    def test_single_predictor_raises_the_statistics_error(self):
        with pytest.raises(statistics.StatisticsError, match="only one was given, 'a'"):
            select([1.0])

    def test_thresholds_are_read_from_the_settings_module_at_each_search(self, monkeypatch, caplog):
        caplog.set_level(logging.INFO, logger=MODULE)
        monkeypatch.setattr(proxy_fairness_settings, "MODEL_ACCURACY_THRESHOLD", 0.9)
        assert select([4, 3, 2, 1], 0.8) == []
        assert "a test accuracy of 0.8 below proxy_fairness_settings.MODEL_ACCURACY_THRESHOLD 0.9." in caplog.text
        monkeypatch.setattr(proxy_fairness_settings, "MODEL_ACCURACY_THRESHOLD", 0.75)
        monkeypatch.setattr(proxy_fairness_settings, "CO_RELATED_ATTR_COEFF_THRESHOLD", 0.35)
        assert select([4, 3, 2, 1]) == entries(("a", 0.4))

    def test_headers_argument_is_not_read(self):
        fixed = scanner_with([4, 3, 2, 1], 1.0)
        prepared = pd.DataFrame({n: [0] for n in "abcdpt"})
        assert fixed.co_related_attributes_identifier(prepared, None, ["p"], "p", "t") == entries(("a", 0.4),
                                                                                                   ("b", 0.3))


class TestEntry:
    def test_text_attribute_finds_its_proxy(self):
        result = AssociationScanner.find_co_related_attributes(proxy_table(), "g", "t")
        assert result == reference_proxy_search(proxy_table(), "g", "t")
        assert result and {e["feature"] for e in result} <= {"zip", "income"}

    def test_numeric_attribute_matches_the_plain_library_steps(self):
        table = proxy_table()
        assert AssociationScanner.find_co_related_attributes(table, "income", "t") == reference_proxy_search(
            table, "income", "t")

    def test_entry_reaches_preparation_through_the_class(self):
        class Short(AssociationScanner):
            @classmethod
            def pre_processing_df(cls, dataset, protected_attribute, target):
                return (dataset, [])

        with pytest.raises(ValueError, match="not enough values to unpack"):
            Short.find_co_related_attributes(proxy_table(20), "g", "t")

    @pytest.mark.parametrize(
        "columns, target, error, named, left_out",
        [
            (["g", "t"], "t", ValueError, "No candidate column was given for the proxy search of 'g'", None),
            (["g", "t", "flag"], "t", ValueError, "No candidate column was given for the proxy search of 'g'",
             "'flag' (bool)"),
            (["zip", "g", "t"], "t", statistics.StatisticsError, "but only one was given, 'zip'", None),
            (["zip", "g", "t", "flag", "count"], "t", statistics.StatisticsError, "but only one was given, 'zip'",
             "'flag' (bool), 'count' (Int64)"),
            (["text", "g", "t", "count"], "t", statistics.StatisticsError, "but only one was given, 'text'",
             "'count' (Int64)"),
            # The label column is never a candidate, so it is never named as one left out, whatever its dtype.
            (["zip", "g", "t_flag", "flag"], "t_flag", statistics.StatisticsError, "but only one was given, 'zip'",
             "'flag' (bool)"),
        ],
        ids=["none", "only a truth-valued one, not read", "one", "one beside a truth-valued and an Int64 one",
             "one string column beside an Int64 one", "one beside a truth-valued one and a truth-valued label"],
    )
    def test_fewer_than_two_candidates_are_refused_before_any_fit(self, columns, target, error, named, left_out):
        class NoFit(AssociationScanner):
            @classmethod
            def find_correlation_coefficient(cls, dataset, protected_attribute, target, pa_type):
                raise AssertionError("a model was fit")

        table = proxy_table(40).assign(flag=lambda f: f["zip"] > 3, count=lambda f: f["zip"].astype("Int64"),
                                       text=lambda f: f["zip"].astype(str).astype("string"),
                                       t_flag=lambda f: f["t"] == 1)[columns]
        with pytest.raises(error) as err:
            NoFit.find_co_related_attributes(table, "g", target)
        message = str(err.value)
        assert type(err.value) is error and named in message
        assert "at least two candidate columns" in message and f"the label column {target!r}" in message
        assert "the table's int64, float64, object and string columns" in message
        if left_out is None:
            assert "left out" not in message
        else:
            assert f"; it left out {left_out}, of dtypes it does not read: convert them first" in message

    @pytest.mark.parametrize("dtype", column_dtypes.DTYPES)
    def test_protected_attribute_of_each_dtype(self, dtype):
        table = proxy_table(200)
        table["g"] = column_dtypes.column(dtype, (table["g"] == "m").astype(int))
        before = table.copy()
        pandas_name = column_dtypes.PANDAS_NAME.get(dtype, dtype)
        read = table.assign(g=column_dtypes.read(table["g"]))
        if str(read["g"].dtype) in ("int64", "float64", "object"):
            assert AssociationScanner.find_co_related_attributes(table, "g", "t") == \
                reference_proxy_search(read, "g", "t")
            kind = "categorical" if str(read["g"].dtype) == "object" else "continuous"
            obj_headers = AssociationScanner.pre_processing_df(table, "g", "t")[2]
            assert AssociationScanner.category_finder("g", obj_headers) == kind
            pd.testing.assert_frame_equal(table, before)
            return
        with pytest.raises(TypeError) as err:
            AssociationScanner.find_co_related_attributes(table, "g", "t")
        # A KeyError as well, as such a column gave before; its text reads as text, not as a quoted key.
        assert type(err.value) is association_scanner.ColumnTypeError and isinstance(err.value, KeyError)
        message = str(err.value)
        assert message == err.value.args[0]
        assert message.startswith(f"The protected attribute 'g' is of dtype {pandas_name}, which the proxy search "
                                  "does not read")
        assert "text (object or string) columns as categories and int64 or float64 columns as continuous" in message
        assert "dataset['g'].astype(str)" in message
        pd.testing.assert_frame_equal(table, before)
        # converted as the message says, the search runs
        assert isinstance(AssociationScanner.find_co_related_attributes(table.assign(g=table["g"].astype(str)), "g", "t"), list)

    @pytest.mark.parametrize("dtype", column_dtypes.DTYPES)
    def test_candidate_of_each_dtype(self, caplog, dtype):
        caplog.set_level(logging.INFO, logger=MODULE)
        table = proxy_table(300).drop(columns="income")
        # zip, the one candidate that predicts g, in the dtype: one of two values per class of g
        table["zip"] = column_dtypes.column(dtype, table["zip"] // 4)
        before = table.copy()
        read = table.assign(zip=column_dtypes.read(table["zip"]))
        weighed = str(read["zip"].dtype) in ("int64", "float64", "object")
        result = AssociationScanner.find_co_related_attributes(table, "g", "t")
        assert result == reference_proxy_search(read if weighed else read.drop(columns="zip"), "g", "t")
        pd.testing.assert_frame_equal(table, before)
        assert ("zip" in [e["feature"] for e in result]) is weighed
        left_out = [r.getMessage() for r in caplog.records if r.name == MODULE and "leaves out" in r.getMessage()]
        assert left_out == ([] if weighed else [
            f"The proxy search of 'g' leaves out 'zip' ({column_dtypes.PANDAS_NAME.get(dtype, dtype)}): it reads "
            "int64, float64, object and string columns only."])

    def test_the_info_line_names_the_candidates_left_out_never_the_label_column(self, caplog):
        caplog.set_level(logging.INFO, logger=MODULE)
        table = proxy_table(300).assign(t=lambda f: f["t"] == 1, flag=lambda f: f["zip"] > 3)
        AssociationScanner.find_co_related_attributes(table, "g", "t")
        assert [r.getMessage() for r in caplog.records if r.name == MODULE and "leaves out" in r.getMessage()] == [
            "The proxy search of 'g' leaves out 'flag' (bool): it reads int64, float64, object and string columns "
            "only."]

    @pytest.mark.parametrize(
        "columns",
        [None, ["zip", "t"]],
        ids=["beside many candidate columns", "beside one candidate column"],
    )
    def test_an_absent_protected_attribute_stays_a_key_error(self, columns):
        table = proxy_table(40) if columns is None else proxy_table(40)[columns]
        with pytest.raises(KeyError) as err:
            AssociationScanner.find_co_related_attributes(table, "absent", "t")
        assert type(err.value) is KeyError
        assert err.value.args[0].startswith("The table has no column 'absent', the protected attribute; it holds 'zip'")

    @staticmethod
    def with_flag(rows):
        """proxy_table with a truth-valued column `flag`, which the search does not read as a candidate."""
        return proxy_table(rows).assign(flag=lambda f: f["zip"] > 3)

    @pytest.mark.parametrize(
        "column, protected, target",
        [("zip", "g", "t"), ("income", "income", "t"), ("g", "g", "t"), ("g", "income", "t"), ("t", "g", "t"),
         ("flag", "flag", "t"), ("flag", "g", "flag")],
        ids=["int64 candidate", "float64 protected attribute", "text protected attribute", "text candidate",
             "label column", "truth-valued protected attribute", "truth-valued label column"],
    )
    def test_a_column_name_held_twice_is_refused_naming_it(self, column, protected, target):
        table = self.with_flag(200)
        table = pd.concat([table, table[[column]]], axis=1)
        purpose = ("the label column" if column == target else "the protected attribute" if column == protected
                   else "which the proxy search reads")
        message = f"The table has 2 columns named '{column}', {purpose}; rename or drop all but one of them."
        with pytest.raises(ValueError) as err:
            AssociationScanner.find_co_related_attributes(table, protected, target)
        assert str(err.value) == message
        with pytest.raises(ValueError) as err:
            AssociationScanner.pre_processing_df(table, protected, target)
        assert str(err.value) == message

    def test_a_column_the_search_does_not_read_may_be_held_twice(self):
        table = self.with_flag(200)
        doubled = pd.concat([table, table[["flag"]]], axis=1)
        assert AssociationScanner.find_co_related_attributes(doubled, "g", "t") == \
            AssociationScanner.find_co_related_attributes(table, "g", "t")

    TOO_FEW = ("The table has {}, too few to split into training and test rows for the proxy search of 'g': the "
               "last 20 % of the rows, at least one, are the test rows, and the model needs at least two training "
               "rows. Search a table that holds at least 3 rows.")
    TOO_FEW_NUMBERS = ("The table has {}, too few for the proxy search of the number attribute 'income': the last "
                       "20 % of the rows, at least one, are the test rows, and the model's error is measured against "
                       "the spread of at least two test rows. Search a table that holds at least 6 rows (a text "
                       "attribute needs 3).")
    NO_ROWS = ("The table has no rows, so the proxy search of '{}' has nothing to fit its model on. Search a table "
               "that holds rows.")

    @pytest.mark.parametrize(
        "protected, rows, message",
        [
            ("g", 0, NO_ROWS.format("g")),
            ("g", 1, TOO_FEW.format("1 row")),
            ("g", 2, TOO_FEW.format("2 rows")),
            ("g", 3, None),
            ("income", 0, NO_ROWS.format("income")),
            ("income", 1, TOO_FEW_NUMBERS.format("1 row")),
            ("income", 5, TOO_FEW_NUMBERS.format("5 rows")),
            ("income", 6, None),
        ],
        ids=["text attribute, no rows", "text attribute, one row: no training row",
             "text attribute, two rows: one training row", "text attribute, three rows: two training rows",
             "number attribute, no rows", "number attribute, one row",
             "number attribute, five rows: one test row", "number attribute, six rows: two test rows"],
    )
    def test_the_smallest_table_of_each_kind(self, protected, rows, message):
        # The last ceil(0.2 n) rows are the test rows: a text attribute needs two training rows (of two
        # classes), a number attribute the spread of two test rows.
        table = pd.DataFrame({
            "g": ["f", "m"] * 3, "x": [0.0, 1.0, 0.5, 2.0, 1.5, 3.0], "w": [1.0, 0.0, 1.0, 0.0, 2.0, 1.0],
            "income": [3.0, 1.0, 4.0, 1.5, 5.0, 9.0], "t": [1, 0, 1, 1, 0, 1],
        }).iloc[:rows]
        if message is None:
            assert isinstance(AssociationScanner.find_co_related_attributes(table, protected, "t"), list)
            return
        with pytest.raises(ValueError) as err:
            AssociationScanner.find_co_related_attributes(table, protected, "t")
        assert type(err.value) is ValueError and str(err.value) == message

    ONE_CLASS = ("The proxy search of 'g' cannot fit its classifier, whose label is 'g': the training rows, the "
                 "first {} of the table's {} rows (the last 20 %, at least one, are the test rows), hold one class "
                 "of 'g' only, and the classifier needs two. Put rows of at least two classes of 'g' among the "
                 "first 80 % of the rows, for example by shuffling the table first (dataset.sample(frac=1, "
                 "random_state=0)).")

    @pytest.mark.parametrize("g", [["m", "m", "f"], ["m"] * 8 + ["f", "f"], [None] * 8 + ["f", "m"]],
                             ids=["three rows", "ten rows", "missing texts only"])
    def test_training_rows_of_one_class_are_refused_naming_the_attribute(self, g):
        rows = len(g)
        table = pd.DataFrame({"g": g, "x": np.arange(rows, dtype="float64"), "w": np.arange(rows) % 3 * 1.0,
                              "t": np.arange(rows) % 2})
        message = self.ONE_CLASS.format(rows - math.ceil(rows * 0.2), rows)
        with pytest.raises(ValueError) as err:
            AssociationScanner.find_co_related_attributes(table, "g", "t")
        assert type(err.value) is ValueError and str(err.value) == message
        prepared = AssociationScanner.pre_processing_df(table, "g", "t")[0]
        with pytest.raises(ValueError) as err:
            AssociationScanner.find_correlation_coefficient(prepared, "g", "t", "categorical")
        assert str(err.value) == message
        # Two classes among the training rows are enough.
        assert isinstance(AssociationScanner.find_co_related_attributes(table.iloc[::-1], "g", "t"), list)


MISSING = ("The proxy search needs complete rows, but missing values were found in {}. Fill the missing values, or "
           "drop the rows that hold them, before the search.")
INFINITE = ("The proxy search needs finite numbers, but infinite values (inf or -inf) were found in {}. Replace the "
            "infinite values, or drop the rows that hold them, before the search.")


class TestMissingValues:
    """Missing and infinite numbers reach the model only through float64 columns; the search names them up
    front."""

    @pytest.mark.parametrize(
        "protected, holes, message",
        [
            ("g", {"income": {5: np.nan}}, MISSING.format("the candidate column 'income'")),
            ("income", {"income": {150: np.nan}}, MISSING.format("the protected attribute 'income'")),
            ("income", {"n3": {1: np.nan}, "n0": {7: np.nan}, "income": {3: np.nan}},
             MISSING.format("the candidate columns 'n0', 'n3' and in the protected attribute 'income'")),
            ("g", {"income": {5: np.inf}}, INFINITE.format("the candidate column 'income'")),
            ("income", {"income": {150: -np.inf}}, INFINITE.format("the protected attribute 'income'")),
            ("income", {"n3": {1: -np.inf}, "n0": {7: np.inf}, "income": {3: np.inf}},
             INFINITE.format("the candidate columns 'n0', 'n3' and in the protected attribute 'income'")),
            ("g", {"income": {5: np.inf}, "n0": {7: np.nan}}, MISSING.format("the candidate column 'n0'")),
        ],
        ids=["candidate", "numeric protected attribute in the held-out rows", "candidates and protected attribute",
             "inf in a candidate", "-inf in the protected attribute's held-out rows",
             "inf and -inf in candidates and protected attribute", "missing values named before infinite ones"],
    )
    def test_missing_numbers_are_refused_naming_the_columns(self, protected, holes, message):
        table = proxy_table(200)
        for column, cells in holes.items():
            for row, value in cells.items():
                table.loc[row, column] = value
        before = table.copy()
        with pytest.raises(ValueError) as err:
            AssociationScanner.find_co_related_attributes(table, protected, "t")
        assert str(err.value) == message
        pd.testing.assert_frame_equal(table, before)

    def test_many_columns_are_named_up_to_ten(self):
        table = proxy_table(100)
        for i in range(12):
            table[f"m{i:02}"] = np.where(np.arange(100) == i, np.nan, 1.0)
        with pytest.raises(ValueError, match=r"'m09' and 2 more\. Fill"):
            AssociationScanner.find_co_related_attributes(table, "g", "t")

    @pytest.mark.parametrize(
        "column, value",
        [("note", None), ("t", None), ("t", np.inf)],
        ids=["text candidate, coded -1", "target, never a predictor", "infinite target"],
    )
    def test_missing_values_the_model_never_reads_as_numbers_are_accepted(self, column, value):
        table = proxy_table()
        table["note"] = np.where(np.arange(len(table)) % 2 == 0, "a", "b").astype(object)
        table["t"] = table["t"].astype(float)
        table.loc[[3, 40, 590], column] = value
        assert AssociationScanner.find_co_related_attributes(table, "g", "t") == reference_proxy_search(table, "g", "t")


class TestResultBuilders:
    def test_proxy_list_from_mapping_keeps_order_and_keys(self):
        result = AssociationScanner.get_co_relation_information({"b": 0.5, "a": 0.25})
        assert result == entries(("b", 0.5), ("a", 0.25))
        assert list(result[0]) == ["feature", "correlation_value"]
        assert AssociationScanner.get_co_relation_information({}) == []

    def test_names_of_a_proxy_list(self):
        assert AssociationScanner.get_co_related_attributes_list([{"feature": "zip"}, {"x": 1}]) == ["zip", None]
        with pytest.raises(TypeError):
            AssociationScanner.get_co_related_attributes_list(None)

    @pytest.mark.parametrize("call", [
        lambda: AssociationScanner.category_finder("a"),
        lambda: AssociationScanner.category_finder("a", [], []),
        lambda: AssociationScanner.get_co_relation_information(co_related=[]),
    ], ids=["column list missing", "an argument too many", "keyword it does not take"])
    def test_wrong_arguments_raise_type_error(self, call):
        with pytest.raises(TypeError):
            call()
