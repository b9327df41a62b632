"""Arguments of the wrong shape and columns a table lacks, across the entries of both proxy searches, the band
assigners, the group counts and the runtime distribution rows: each is refused naming the argument or the
column, before any work and with the caller's tables as they were."""
import logging

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.fairness.batch.utils.indirect_bias import proxy_finder
from orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_finder import BandAssigners, ProxyFinder
from orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_group_counter import ProxyGroupCounter
from service.runtime.indirect_bias.utils import proxy_fairness_settings
from service.runtime.indirect_bias.utils.association_scanner import AssociationScanner
from service.runtime.indirect_bias.utils.band_assigner import BandAssigner
from service.runtime.indirect_bias.utils.proxy_fairness_ops import ProxyFairnessOps

INPUTS = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}


def people():
    """A protected text attribute `sex` that `zip` predicts, a numeric `age`, a text `city` and a label `y`."""
    rows = 40
    sex = np.array(["m", "f"] * (rows // 2), dtype=object)
    return pd.DataFrame({
        "sex": sex,
        "age": np.arange(rows, dtype="int64") + 18,
        "zip": np.where(sex == "m", 1, 7).astype("int64") + np.arange(rows) % 3,
        "city": np.array(["a", "b", "c", "d"] * (rows // 4), dtype=object),
        "y": (np.arange(rows) % 2).astype("int64"),
    })


def spark_people(spark):
    return spark.createDataFrame(people().astype({"sex": str, "city": str}))


def stored(attribute):
    """A configuration whose stored majority mapping of the group 'm' of `sex` lists `attribute`."""
    group = {"feature_value": "m", "correlations": [{"feature": attribute, "values": []}]}
    return {"parameters": {"features": [{"feature": "sex", "correlated_majority": [group]}]}}


class Env:
    """What the rows call on: pandas tables made for the row (kept to check that they are left as they were),
    Spark frames of the session fixture made on first use, and the test's monkeypatch."""

    def __init__(self, request, monkeypatch):
        self._request = request
        self.monkeypatch = monkeypatch
        self.tables = []

    def table(self):
        t = people()
        self.tables.append((t, t.copy()))
        return t

    def prepared(self):
        return AssociationScanner.pre_processing_df(people(), "sex", "y")[0]

    @property
    def spark(self):
        return self._request.getfixturevalue("spark")

    def frame(self):
        return spark_people(self.spark)

    def finder_frame(self):
        return self.spark.createDataFrame([(1.0, 2.0, "m")], "a0 double, a1 double, sex string")

    def set(self, module, name, value):
        self.monkeypatch.setattr(module, name, value)


@pytest.fixture
def env(request, monkeypatch):
    return Env(request, monkeypatch)


MODEL = {"feature_columns": ["a0", "a1"], "categorical_columns": []}
LETTERS = "Argument '{}' takes a list of {}, not a single str ('{}'): pass ['{}']."
AS_TEXT = "Argument '{}' has incorrect type (expected a real number, got str '{}'): pass the number itself, {}, not its text"

WRONG_SHAPES = [
    # (id, call, the TypeError's text)
    ("runtime mapping: correlated attributes as a text",
     lambda e: BandAssigner.get_indirect_majority_minority_for_categorical_attr(e.table(), "sex", "city", ["m"], ["f"]),
     LETTERS.format("co_related_attributes", "column names", "city", "city")),
    ("runtime mapping: a group list as a text",
     lambda e: BandAssigner.get_indirect_majority_minority_for_categorical_attr(e.table(), "sex", ["city"], ["m"], "f"),
     LETTERS.format("minority", "groups", "f", "f")),
    ("runtime mapping of ranges: a group list as a text",
     lambda e: BandAssigner.get_indirect_majority_minority_for_numerical_attr(e.table(), "age", ["city"], "18", []),
     LETTERS.format("majority", "groups", "18", "18")),
    ("one group's correlations: attributes as a text",
     lambda e: BandAssigner.get_mapping_for_co_related_attributes(e.table(), "city"),
     LETTERS.format("co_related_attributes", "column names", "city", "city")),
    ("natural-breaks bins: attributes as a text",
     lambda e: BandAssigner.get_numerical_bins(e.table(), "zip"),
     LETTERS.format("co_related_attributes", "column names", "zip", "zip")),
    ("natural-breaks bins: a class count as text",
     lambda e: BandAssigner.get_numerical_bins(e.table(), ["zip"], bins_count="10"),
     "Argument 'bins_count' has incorrect type (expected a whole number, got str '10'): pass the number "
     "itself, 10, not its text"),
    ("natural-breaks bins: a class count of None",
     lambda e: BandAssigner.get_numerical_bins(e.table(), ["zip"], bins_count=None),
     "Argument 'bins_count' has incorrect type (expected a whole number, got NoneType)"),
    ("bins mapping: a row count as text",
     lambda e: BandAssigner.get_bins_mapping(e.table(), "zip", bins_count="4"),
     AS_TEXT.format("bins_count", "4", 4)),
    ("distribution rows: favourable labels as a text",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(
         e.table(), stored("city"), {**INPUTS, "favourable_class": "yes"}, "sex", "m", True),
     LETTERS.format('inputs["favourable_class"]', "labels", "yes", "yes")),
    ("distribution rows: unfavourable labels as a text",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(
         e.table(), stored("city"), {**INPUTS, "unfavourable_class": "no"}, "sex", "m", True),
     LETTERS.format('inputs["unfavourable_class"]', "labels", "no", "no")),
    ("runtime proxy search: a threshold set as text",
     lambda e: (e.set(proxy_fairness_settings, "MODEL_ACCURACY_THRESHOLD", "0.75"),
                AssociationScanner.find_co_related_attributes(e.table(), "sex", "y")),
     AS_TEXT.format("proxy_fairness_settings.MODEL_ACCURACY_THRESHOLD", "0.75", 0.75)),
    ("runtime selection: a share threshold set as text",
     lambda e: (e.set(proxy_fairness_settings, "CUMULATIVE_CO_RELATION_COEFF_THRESHOLD", "0.75"),
                AssociationScanner.co_related_attributes_identifier(e.prepared(), [], ["sex"], "sex", "y")),
     AS_TEXT.format("proxy_fairness_settings.CUMULATIVE_CO_RELATION_COEFF_THRESHOLD", "0.75", 0.75)),
    ("runtime proxy search: the protected attribute as a list",
     lambda e: AssociationScanner.find_co_related_attributes(e.table(), ["sex"], "y"),
     "Argument 'protected_attribute' takes one column name, not a list (['sex']): pass the name itself, 'sex'."),
    ("runtime proxy search: the label column as a list",
     lambda e: AssociationScanner.find_co_related_attributes(e.table(), "sex", ["y"]),
     "Argument 'target' takes one column name, not a list (['y']): pass the name itself, 'y'."),
    ("Spark proxy search: feature columns as a text",
     lambda e: ProxyFinder.find_correlated_attributes(
         e.finder_frame(), {"feature_columns": "a0", "categorical_columns": []}, "sex"),
     LETTERS.format('model_details["feature_columns"]', "column names", "a0", "a0")),
    ("Spark proxy search: categorical columns as a text",
     lambda e: ProxyFinder.find_correlated_attributes(
         e.finder_frame(), {"feature_columns": ["a0", "a1"], "categorical_columns": "a1"}, "sex"),
     LETTERS.format('model_details["categorical_columns"]', "column names", "a1", "a1")),
    ("Spark proxy search: a threshold set as text",
     lambda e: (e.set(proxy_finder, "CORRELATION_COEFFICIENT_THRESHOLD", "0.15"),
                ProxyFinder.find_correlated_attributes(e.finder_frame(), MODEL, "sex")),
     AS_TEXT.format("proxy_finder.CORRELATION_COEFFICIENT_THRESHOLD", "0.15", 0.15)),
    ("Spark proxy search: no feature list",
     lambda e: ProxyFinder.find_correlated_attributes(e.finder_frame(), {"categorical_columns": []}, "sex"),
     "Argument 'model_details[\"feature_columns\"]' has incorrect type (expected a list of column names, got "
     "NoneType)"),
    ("Spark proxy search: categorical columns None",
     lambda e: ProxyFinder.find_correlated_attributes(
         e.finder_frame(), {"feature_columns": ["a0", "a1"], "categorical_columns": None}, "sex"),
     "Argument 'model_details[\"categorical_columns\"]' has incorrect type (expected a list of column names, "
     "got NoneType)"),
    ("Spark proxy search: categorical columns a tuple",
     lambda e: ProxyFinder.find_correlated_attributes(
         e.finder_frame(), {"feature_columns": ["a0", "a1"], "categorical_columns": ("a1",)}, "sex"),
     "Argument 'model_details[\"categorical_columns\"]' has incorrect type (expected list, got tuple)"),
    ("Spark mapping: no protected attribute",
     lambda e: BandAssigners.find_correlated_maj_min(e.frame(), {"feature": None, "majority": ["m"],
                                                                 "minority": ["f"]}, ["city"]),
     "Argument 'protected_attribute_details[\"feature\"]' has incorrect type (expected str, got NoneType)"),
    ("Spark mapping: majority as a text",
     lambda e: BandAssigners.find_correlated_maj_min(e.frame(), {"feature": "sex", "majority": "m",
                                                                 "minority": ["f"]}, ["city"]),
     LETTERS.format('protected_attribute_details["majority"]', "groups", "m", "m")),
    ("Spark mapping: minority missing",
     lambda e: BandAssigners.find_correlated_maj_min(e.frame(), {"feature": "sex", "majority": ["m"]}, ["city"]),
     "Argument 'protected_attribute_details[\"minority\"]' has incorrect type (expected a list of groups, got "
     "NoneType)"),
    ("group counts: a group count as text",
     lambda e: ProxyGroupCounter.get_correlated_attr_group_counts("m", GROUP_CORRELATIONS, e.frame(), e.frame(),
                                                                  "40", 20),
     "Argument 'group_count' has incorrect type (expected int, got str): pass the number itself, 40, "
     "not its text"),
    ("group counts of one attribute: a favourable count as a real number",
     lambda e: ProxyGroupCounter._get_group_counts_for_cat_correlated_attr(GROUP_CORRELATIONS[1], e.frame(),
                                                                           e.frame(), 40, 20.0),
     "Argument 'group_fav_count' has incorrect type (expected int, got float)"),
    ("one distribution row: a share as text",
     lambda e: ProxyFairnessOps.get_attr_value_disribution(e.table(), "a", 1, "y", True, "50.0"),
     AS_TEXT.format("total_rows_percent", "50.0", 50.0)),
    ("runtime model kind: object columns as a text",
     lambda e: AssociationScanner.category_finder("sex", "sex, city"),
     LETTERS.format("obj_df_headers", "column names", "sex, city", "sex, city")),
    ("runtime selection: a proxy share threshold set as text",
     lambda e: (e.set(proxy_fairness_settings, "CO_RELATED_ATTR_COEFF_THRESHOLD", "0.15"),
                AssociationScanner.co_related_attributes_identifier(e.prepared(), [], ["sex"], "sex", "y")),
     AS_TEXT.format("proxy_fairness_settings.CO_RELATED_ATTR_COEFF_THRESHOLD", "0.15", 0.15)),
    ("Spark buckets: a bucket count set as text",
     lambda e: (e.set(proxy_finder, "BINS_COUNT", "10"),
                BandAssigners.get_mapping_for_numerical_corr_attr(e.frame(), "age")),
     "Argument 'proxy_finder.BINS_COUNT' has incorrect type (expected a whole number, got str '10'): pass the "
     "number itself, 10, not its text"),
]


def check_refused_before_any_work(env, caplog, call, error):
    caplog.set_level(logging.INFO)
    with pytest.raises(error) as err:
        call(env)
    assert type(err.value) is error
    # No start line, and nothing changed in the caller's tables.
    assert [r.getMessage() for r in caplog.records if r.name.startswith(("orvik_dralk_utils", "service"))] == []
    for table, before in env.tables:
        pd.testing.assert_frame_equal(table, before)
    return err.value.args[0]


@pytest.mark.parametrize("label, call, message", WRONG_SHAPES, ids=[r[0] for r in WRONG_SHAPES])
def test_an_argument_of_the_wrong_shape_is_refused_naming_it(env, caplog, label, call, message):
    assert check_refused_before_any_work(env, caplog, call, TypeError) == message


GROUP_CORRELATIONS = [{"feature": "age", "values": [{"feature_value": [18, 30]}]},
                      {"feature": "town", "values": [{"feature_value": "a"}]}]

MISSING_COLUMNS = [
    # (id, call, the table's name, the missing column, what it was for)
    ("runtime proxy search: label column",
     lambda e: AssociationScanner.find_co_related_attributes(e.table(), "sex", "label"),
     "table", "label", "the label column"),
    ("runtime proxy search: protected attribute",
     lambda e: AssociationScanner.find_co_related_attributes(e.table(), "gender", "y"),
     "table", "gender", "the protected attribute"),
    ("runtime proxy search: the label column before the protected attribute",
     lambda e: AssociationScanner.find_co_related_attributes(e.table(), "gender", "label"),
     "table", "label", "the label column"),
    ("runtime preparation: label column",
     lambda e: AssociationScanner.pre_processing_df(e.table(), "sex", "label"),
     "table", "label", "the label column"),
    ("runtime selection: protected attribute",
     lambda e: AssociationScanner.co_related_attributes_identifier(e.prepared(), [], [], "gender", "y"),
     "prepared table", "gender", "the protected attribute"),
    ("runtime selection: protected attribute, one candidate",
     lambda e: AssociationScanner.co_related_attributes_identifier(e.prepared()[["zip", "y"]], [], [], "gender",
                                                                   "y"),
     "prepared table", "gender", "the protected attribute"),
    ("runtime model: protected attribute",
     lambda e: AssociationScanner.find_correlation_coefficient(e.prepared(), "gender", "y", "categorical"),
     "prepared table", "gender", "the protected attribute"),
    ("runtime mapping: protected attribute",
     lambda e: BandAssigner.get_indirect_majority_minority_for_categorical_attr(e.table(), "gender", ["city"], ["m"],
                                                                                 ["f"]),
     "table", "gender", "the protected attribute"),
    ("runtime mapping of ranges: correlated attribute",
     lambda e: BandAssigner.get_indirect_majority_minority_for_numerical_attr(e.table(), "age", ["city", "town"],
                                                                               [[18, 30]], []),
     "table", "town", "a correlated attribute"),
    ("one group's correlations",
     lambda e: BandAssigner.get_mapping_for_co_related_attributes(e.table(), ["city", "town"]),
     "table", "town", "a correlated attribute"),
    ("natural-breaks bins",
     lambda e: BandAssigner.get_numerical_bins(e.table(), ["zip", "town"]),
     "table", "town", "a correlated attribute"),
    ("bins mapping",
     lambda e: BandAssigner.get_bins_mapping(e.table(), "town"),
     "table", "town", "the attribute to bin"),
    ("distribution rows: protected attribute",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(e.table(), stored("city"), INPUTS, "gender", "m"),
     "table", "gender", "the protected attribute"),
    ("distribution rows: label column",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(
         e.table(), stored("city"), {**INPUTS, "class_label": "label"}, "sex", "m", True),
     "table", "label", 'the label column (inputs["class_label"])'),
    ("distribution rows: a stored correlated attribute",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(e.table(), stored("town"), INPUTS, "sex", "m",
                                                                     True),
     "table", "town", "a correlated attribute of the stored mapping"),
    ("one distribution row: label column",
     lambda e: ProxyFairnessOps.get_attr_value_disribution(e.table(), "a", 1, "label", True, 50.0),
     "table", "label", "the label column"),
    ("distinct values of the distribution",
     lambda e: ProxyFairnessOps.get_distinct_attribute_values(e.table(), "town"),
     "table", "town", "the correlated attribute"),
    ("Spark proxy search: feature column",
     lambda e: ProxyFinder.find_correlated_attributes(
         e.finder_frame(), {"feature_columns": ["a0", "a2"], "categorical_columns": []}, "sex"),
     "training data", "a2", 'a feature column of model_details["feature_columns"]'),
    ("Spark proxy search: categorical column",
     lambda e: ProxyFinder.find_correlated_attributes(
         e.finder_frame(), {"feature_columns": ["a0", "a1"], "categorical_columns": ["a2"]}, "sex"),
     "training data", "a2", 'a categorical column of model_details["categorical_columns"]'),
    ("Spark proxy search: protected attribute",
     lambda e: ProxyFinder.find_correlated_attributes(e.finder_frame(), MODEL, "gender"),
     "training data", "gender", "the protected attribute"),
    ("Spark model: feature column",
     lambda e: ProxyFinder.build_correlation_identification_model(e.frame(), ["zip", "town"], [], "sex"),
     "data frame", "town", "a feature column"),
    ("Spark model: categorical feature column",
     lambda e: ProxyFinder.build_correlation_identification_model(e.frame(), ["zip"], ["town"], "sex"),
     "data frame", "town", "a categorical feature column"),
    ("Spark model: label column",
     lambda e: ProxyFinder.build_correlation_identification_model(e.frame(), ["zip", "city"], ["city"], "gender"),
     "data frame", "gender", "the label column"),
    ("Spark mapping: protected attribute",
     lambda e: BandAssigners.find_correlated_maj_min(
         e.frame(), {"feature": "gender", "majority": ["m"], "minority": ["f"]}, ["city"]),
     "training data", "gender", 'the protected attribute (protected_attribute_details["feature"])'),
    ("Spark mapping: correlated attribute",
     lambda e: BandAssigners.find_correlated_maj_min(
         e.frame(), {"feature": "sex", "majority": ["m"], "minority": ["f"]}, ["city", "town"]),
     "training data", "town", "a correlated attribute"),
    ("Spark groups' mapping: protected attribute",
     lambda e: BandAssigners.find_maj_min_mapping(e.frame(), "gender", ["m"], ["city"], ["city"]),
     "data frame", "gender", "the protected attribute"),
    ("Spark groups' mapping: correlated attribute",
     lambda e: BandAssigners.find_maj_min_mapping(e.frame(), "sex", ["m"], ["town"], ["sex"]),
     "data frame", "town", "a correlated attribute"),
    ("Spark value shares",
     lambda e: BandAssigners.get_mapping_for_categorical_corr_attr(e.frame(), "town"),
     "data frame", "town", "the correlated attribute"),
    ("Spark buckets",
     lambda e: BandAssigners.get_mapping_for_numerical_corr_attr(e.frame(), "town"),
     "data frame", "town", "the correlated attribute"),
    ("group counts",
     lambda e: ProxyGroupCounter.get_correlated_attr_group_counts("m", GROUP_CORRELATIONS, e.frame(), e.frame(), 40,
                                                                  20),
     "frame group_df", "town", "a correlated attribute of group_correlations"),
    ("group counts: favourable rows",
     lambda e: ProxyGroupCounter.get_correlated_attr_group_counts(
         "m", GROUP_CORRELATIONS[:1], e.frame(), e.frame().drop("age"), 40, 20),
     "frame group_fav_df", "age", "a correlated attribute of group_correlations"),
    ("group counts of one text attribute",
     lambda e: ProxyGroupCounter._get_group_counts_for_cat_correlated_attr(GROUP_CORRELATIONS[1], e.frame(),
                                                                           e.frame(), 40, 0),
     "frame group_df", "town", "the correlated attribute of correlated_attr_details"),
    ("group counts of one numerical attribute",
     lambda e: ProxyGroupCounter._get_group_counts_for_num_correlated_attr(
         GROUP_CORRELATIONS[0], e.frame(), e.frame().drop("age"), 40, 1),
     "frame group_fav_df", "age", "the correlated attribute of correlated_attr_details"),
]


@pytest.mark.parametrize("label, call, table, name, purpose", MISSING_COLUMNS, ids=[r[0] for r in MISSING_COLUMNS])
def test_a_missing_column_is_named_with_its_purpose_and_the_columns_held(env, caplog, label, call, table, name,
                                                                         purpose):
    message = check_refused_before_any_work(env, caplog, call, KeyError)
    assert message.startswith(f"The {table} has no column {name!r}, {purpose}; it holds '")
    assert message.endswith(". Check the name's spelling and letter case.")


def test_the_runtime_label_column_names_the_columns_held():
    with pytest.raises(KeyError) as err:
        AssociationScanner.find_co_related_attributes(people(), "sex", "label")
    assert err.value.args[0] == ("The table has no column 'label', the label column; it holds 'sex', 'age', 'zip', "
                                 "'city', 'y'. Check the name's spelling and letter case.")


def test_spark_names_that_differ_only_in_letter_case_are_left_to_spark(spark):
    # Spark resolves them without regard to case by default, so they are no missing column.
    frame = spark_people(spark)
    assert BandAssigners.get_mapping_for_categorical_corr_attr(frame, "CITY") == \
        BandAssigners.get_mapping_for_categorical_corr_attr(frame, "city")


SPARK, PANDAS = "a Spark DataFrame", "a pandas DataFrame"
WRONG_KINDS = {
    # the kind an entry takes: (id, the frame given, how the refusal names it and the fix)
    SPARK: [("a pandas frame", lambda e: e.table(),
             "a pandas.DataFrame: convert it first with spark.createDataFrame(frame)."),
            ("None", lambda e: None, "None: pass the frame.")],
    PANDAS: [("a Spark frame", lambda e: e.frame(), "a pyspark.sql.DataFrame: convert it first with .toPandas()."),
             ("None", lambda e: None, "None: pass the frame."),
             ("a column", lambda e: e.table()["zip"], "a pandas.Series")],
}
ONE_BIN = {"feature": "zip", "values": [{"feature_value": [1, 3]}]}
ONE_VALUE = {"feature": "city", "values": [{"feature_value": "a"}]}
MAJORITY = {"feature": "sex", "majority": ["m"], "minority": ["f"]}

FRAME_ENTRIES = [
    # (id, the kind taken, the argument, call(env, frame))
    ("Spark proxy search", SPARK, "training_data",
     lambda e, f: ProxyFinder.find_correlated_attributes(f, {"feature_columns": ["age", "zip"],
                                                             "categorical_columns": []}, "sex")),
    ("Spark model", SPARK, "data",
     lambda e, f: ProxyFinder.build_correlation_identification_model(f, ["age", "zip"], [], "sex")),
    ("Spark mapping", SPARK, "training_data", lambda e, f: BandAssigners.find_correlated_maj_min(f, MAJORITY, ["zip"])),
    ("Spark groups' mapping", SPARK, "data",
     lambda e, f: BandAssigners.find_maj_min_mapping(f, "sex", ["m"], ["city"], ["sex", "city"])),
    ("Spark value shares", SPARK, "spark_df", lambda e, f: BandAssigners.get_mapping_for_categorical_corr_attr(f, "city")),
    ("Spark buckets", SPARK, "spark_df", lambda e, f: BandAssigners.get_mapping_for_numerical_corr_attr(f, "zip")),
    ("group counts", SPARK, "group_df",
     lambda e, f: ProxyGroupCounter.get_correlated_attr_group_counts("m", [ONE_BIN], f, e.frame(), 40, 20)),
    ("group counts: favourable rows", SPARK, "group_fav_df",
     lambda e, f: ProxyGroupCounter.get_correlated_attr_group_counts("m", [ONE_BIN], e.frame(), f, 40, 20)),
    ("group counts of one text attribute", SPARK, "group_df",
     lambda e, f: ProxyGroupCounter._get_group_counts_for_cat_correlated_attr(ONE_VALUE, f, f, 40, 20)),
    ("group counts of one numerical attribute", SPARK, "group_fav_df",
     lambda e, f: ProxyGroupCounter._get_group_counts_for_num_correlated_attr(ONE_BIN, e.frame(), f, 40, 20)),
    ("runtime proxy search", PANDAS, "dataset", lambda e, f: AssociationScanner.find_co_related_attributes(f, "sex", "y")),
    ("runtime preparation", PANDAS, "dataset", lambda e, f: AssociationScanner.pre_processing_df(f, "sex", "y")),
    ("runtime model", PANDAS, "dataset",
     lambda e, f: AssociationScanner.find_correlation_coefficient(f, "sex", "y", "categorical")),
    ("runtime selection", PANDAS, "final_dataset",
     lambda e, f: AssociationScanner.co_related_attributes_identifier(f, [], ["sex"], "sex", "y")),
    ("runtime mapping", PANDAS, "dataset",
     lambda e, f: BandAssigner.get_indirect_majority_minority_for_categorical_attr(f, "sex", ["city"], ["m"], ["f"])),
    ("runtime mapping of ranges", PANDAS, "dataset",
     lambda e, f: BandAssigner.get_indirect_majority_minority_for_numerical_attr(f, "age", ["city"], [[18, 30]], [])),
    ("one group's correlations", PANDAS, "dataset",
     lambda e, f: BandAssigner.get_mapping_for_co_related_attributes(f, ["city"])),
    ("natural-breaks bins", PANDAS, "dataset", lambda e, f: BandAssigner.get_numerical_bins(f, ["zip"])),
    ("bins mapping", PANDAS, "dataset", lambda e, f: BandAssigner.get_bins_mapping(f, "zip")),
    ("distribution rows", PANDAS, "data",
     lambda e, f: ProxyFairnessOps.compute_correlated_attr_distribution(f, stored("city"), INPUTS, "sex", "m", True)),
    ("one distribution row", PANDAS, "df",
     lambda e, f: ProxyFairnessOps.get_attr_value_disribution(f, "a", 1, "y", True, 50.0)),
    ("distinct values of the distribution", PANDAS, "df",
     lambda e, f: ProxyFairnessOps.get_distinct_attribute_values(f, "zip")),
]
KIND_CASES = [(f"{entry}, given {given}", kind, argument, call, make, shown)
              for entry, kind, argument, call in FRAME_ENTRIES for given, make, shown in WRONG_KINDS[kind]]


@pytest.mark.parametrize("label, kind, argument, call, make, shown", KIND_CASES, ids=[c[0] for c in KIND_CASES])
def test_a_frame_of_the_wrong_kind_is_refused_naming_the_argument(env, caplog, label, kind, argument, call, make,
                                                                   shown):
    frame = make(env)
    message = check_refused_before_any_work(env, caplog, lambda e: call(e, frame), TypeError)
    assert message == f"Argument '{argument}' takes {kind}, not {shown}"


def test_the_favourable_rows_are_not_asked_for_when_there_are_none(env):
    # group_fav_df is read only when group_fav_count is positive; a caller may pass None otherwise.
    counts = ProxyGroupCounter.get_correlated_attr_group_counts("m", [ONE_VALUE], env.frame(), None, 40, 0)
    assert counts == {"city": [{"feature_value": "a", "fav_count": 0, "total_count": 10, "row_percent": 25.0}]}


def doubled(table, name):
    """The table with a second column named `name`."""
    return pd.concat([table, table[[name]]], axis=1)


class Doubled(Env):
    """Frames with a column name held twice; the pandas ones are kept to check that they are left as they were."""

    def table(self, name):
        t = doubled(people(), name)
        self.tables.append((t, t.copy()))
        return t

    def prepared(self, name):
        return doubled(super().prepared(), name)

    def frame(self, name):
        f = spark_people(self.spark)
        return f.select(*f.columns, name)


@pytest.fixture
def twice(request, monkeypatch):
    return Doubled(request, monkeypatch)


DUPLICATED_NAMES = [
    # (id, call, the frame's name in the refusal, the name held twice, what it is read for)
    ("Spark proxy search: a feature column",
     lambda e: ProxyFinder.find_correlated_attributes(e.frame("zip"), {"feature_columns": ["age", "zip"],
                                                                       "categorical_columns": []}, "sex"),
     "training data", "zip", 'a feature column of model_details["feature_columns"]'),
    ("Spark proxy search: the protected attribute",
     lambda e: ProxyFinder.find_correlated_attributes(e.frame("sex"), {"feature_columns": ["age", "zip"],
                                                                       "categorical_columns": []}, "sex"),
     "training data", "sex", "the protected attribute"),
    ("Spark model: the label column",
     lambda e: ProxyFinder.build_correlation_identification_model(e.frame("sex"), ["age", "zip"], [], "sex"),
     "data frame", "sex", "the label column"),
    ("Spark mapping: the protected attribute",
     lambda e: BandAssigners.find_correlated_maj_min(e.frame("sex"), MAJORITY, ["zip"]),
     "training data", "sex", 'the protected attribute (protected_attribute_details["feature"])'),
    ("Spark groups' mapping: a correlated attribute",
     lambda e: BandAssigners.find_maj_min_mapping(e.frame("city"), "sex", ["m"], ["city"], ["sex", "city"]),
     "data frame", "city", "a correlated attribute"),
    ("Spark value shares",
     lambda e: BandAssigners.get_mapping_for_categorical_corr_attr(e.frame("city"), "city"),
     "data frame", "city", "the correlated attribute"),
    ("Spark buckets",
     lambda e: BandAssigners.get_mapping_for_numerical_corr_attr(e.frame("zip"), "zip"),
     "data frame", "zip", "the correlated attribute"),
    ("group counts: favourable rows",
     lambda e: ProxyGroupCounter.get_correlated_attr_group_counts("m", [ONE_BIN], e.frame("sex"), e.frame("zip"),
                                                                  40, 20),
     "frame group_fav_df", "zip", "a correlated attribute of group_correlations"),
    ("group counts of one text attribute",
     lambda e: ProxyGroupCounter._get_group_counts_for_cat_correlated_attr(ONE_VALUE, e.frame("city"),
                                                                           e.frame("city"), 40, 20),
     "frame group_df", "city", "the correlated attribute of correlated_attr_details"),
    ("group counts of one numerical attribute",
     lambda e: ProxyGroupCounter._get_group_counts_for_num_correlated_attr(ONE_BIN, e.frame("zip"), e.frame("zip"),
                                                                           40, 20),
     "frame group_df", "zip", "the correlated attribute of correlated_attr_details"),
    ("runtime proxy search: the label column",
     lambda e: AssociationScanner.find_co_related_attributes(e.table("y"), "sex", "y"),
     "table", "y", "the label column"),
    ("runtime preparation: a candidate",
     lambda e: AssociationScanner.pre_processing_df(e.table("zip"), "sex", "y"),
     "table", "zip", "which the proxy search reads"),
    ("runtime model: a candidate",
     lambda e: AssociationScanner.find_correlation_coefficient(e.prepared("zip"), "sex", "y", "categorical"),
     "prepared table", "zip", "a candidate column"),
    ("runtime model: the label column",
     lambda e: AssociationScanner.find_correlation_coefficient(e.prepared("y"), "sex", "y", "categorical"),
     "prepared table", "y", "the label column"),
    ("runtime selection: the protected attribute",
     lambda e: AssociationScanner.co_related_attributes_identifier(e.prepared("sex"), [], ["sex"], "sex", "y"),
     "prepared table", "sex", "the protected attribute"),
    ("runtime mapping: the protected attribute",
     lambda e: BandAssigner.get_indirect_majority_minority_for_categorical_attr(e.table("sex"), "sex", ["city"], ["m"],
                                                                                 ["f"]),
     "table", "sex", "the protected attribute"),
    ("runtime mapping of ranges: a correlated attribute",
     lambda e: BandAssigner.get_indirect_majority_minority_for_numerical_attr(e.table("city"), "age", ["city"],
                                                                               [[18, 30]], []),
     "table", "city", "a correlated attribute"),
    ("one group's correlations",
     lambda e: BandAssigner.get_mapping_for_co_related_attributes(e.table("city"), ["city"]),
     "table", "city", "a correlated attribute"),
    ("natural-breaks bins",
     lambda e: BandAssigner.get_numerical_bins(e.table("zip"), ["zip"]),
     "table", "zip", "a correlated attribute"),
    ("bins mapping",
     lambda e: BandAssigner.get_bins_mapping(e.table("zip"), "zip"),
     "table", "zip", "the attribute to bin"),
    ("distribution rows: the label column",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(e.table("y"), stored("city"), INPUTS, "sex", "m",
                                                                     True),
     "table", "y", 'the label column (inputs["class_label"])'),
    ("distribution rows: a stored correlated attribute",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(e.table("city"), stored("city"), INPUTS, "sex",
                                                                     "m", True),
     "table", "city", "a correlated attribute of the stored mapping"),
    ("one distribution row: the label column",
     lambda e: ProxyFairnessOps.get_attr_value_disribution(e.table("y"), "a", 1, "y", True, 50.0),
     "table", "y", "the label column"),
    ("distinct values of the distribution",
     lambda e: ProxyFairnessOps.get_distinct_attribute_values(e.table("zip"), "zip"),
     "table", "zip", "the correlated attribute"),
]


@pytest.mark.parametrize("label, call, table, name, purpose", DUPLICATED_NAMES, ids=[r[0] for r in DUPLICATED_NAMES])
def test_a_name_held_twice_is_refused_naming_it(twice, caplog, label, call, table, name, purpose):
    message = check_refused_before_any_work(twice, caplog, call, ValueError)
    assert message == f"The {table} has 2 columns named {name!r}, {purpose}; rename or drop all but one of them."


CONFIGURATION = 'a fairness configuration is a mapping {"parameters": {"features": [attribute details], ...}}'
PARAMETERS = 'which holds the parameters: {"features": [attribute details], "protected_attributes": [names], ...}'
SUBSCRIPTION = {"entity": {"asset_properties": {"output_data_schema": {"fields": []}}}}
NEAR = "The {} given as argument '{}' has no key \"{}\" but has \"{}\": correct the key's spelling."
RANGE_TEXT = ("Argument 'range_str' is no range text ({!r}): it takes \"lower-upper\", two numbers joined by a hyphen, "
              "as get_formatted_range writes them, such as \"18-30\".")


def protected_sex(**details):
    return {"parameters": {"features": [{"feature": "sex", **details}], "protected_attributes": ["sex"]}}


REFUSED = [
    # (id, call, the error's type, its text): mappings held to their forms, and the runtime helpers' arguments
    ("protected test: a configuration without parameters",
     lambda e: ProxyFairnessOps.is_protected_attribute({}, "sex"),
     KeyError, f"Argument 'fairness_configuration' has no key \"parameters\", {PARAMETERS}."),
    ("indirect-bias test: a configuration without parameters",
     lambda e: ProxyFairnessOps.process_indirect_bias({}, SUBSCRIPTION),
     KeyError, f"Argument 'fairness_config' has no key \"parameters\", {PARAMETERS}."),
    ("protected test: configuration None",
     lambda e: ProxyFairnessOps.is_protected_attribute(None, "sex"),
     TypeError, f"Argument 'fairness_configuration' has incorrect type (expected a mapping, got NoneType): {CONFIGURATION}."),
    ("skip test: configuration a Series",
     lambda e: ProxyFairnessOps.skip_perturbation(pd.Series({"parameters": {}}), "sex"),
     TypeError, f"Argument 'fairness_configuration' has incorrect type (expected a mapping, got Series): {CONFIGURATION}."),
    ("correlated test: configuration a list of records",
     lambda e: ProxyFairnessOps.co_related_attributes_exist([{"parameters": {}}], "sex"),
     TypeError, f"Argument 'fairness_configuration' has incorrect type (expected a mapping, got list): {CONFIGURATION}."),
    ("protected test: parameters spelt near",
     lambda e: ProxyFairnessOps.is_protected_attribute({"Parameters": {}}, "sex"),
     ValueError, NEAR.format("fairness configuration", "fairness_configuration", "parameters", "Parameters")),
    ("indirect-bias test: a truth setting as text",
     lambda e: ProxyFairnessOps.process_indirect_bias(protected_sex(is_protected_attribute="false"), SUBSCRIPTION),
     TypeError, "The fairness configuration given as argument 'fairness_config' holds 'false' (str) at "
                "parameters.features[0].is_protected_attribute; it takes a truth value, True or False, never its "
                "text. Correct the argument."),
    ("indirect-bias test: groups spelt near",
     lambda e: ProxyFairnessOps.process_indirect_bias(protected_sex(minorty=["f"]), SUBSCRIPTION),
     ValueError, "The fairness configuration given as argument 'fairness_config' has no key \"minority\" in "
                 "parameters.features[0] but has \"minorty\": correct the key's spelling."),
    ("protected attributes: features spelt near",
     lambda e: ProxyFairnessOps.get_protected_attributes({"feature": []}, SUBSCRIPTION),
     ValueError, NEAR.format("parameters mapping", "fairness_config", "features", "feature")),
    ("details look-up: features None",
     lambda e: ProxyFairnessOps.get_feature_details("sex", None),
     TypeError, "Argument 'features' has incorrect type (expected a list, got NoneType): \"features\" is a list of "
                "attribute details, one mapping per attribute."),
    # The check reads the details with get, where details that are no mapping have always raised AttributeError.
    ("correlation information: details None",
     lambda e: ProxyFairnessOps.does_correlation_information_exist(None),
     AttributeError, "Argument 'attribute_details' has incorrect type (expected a mapping, got NoneType): attribute details are "
                "a mapping {\"feature\", \"majority\", \"minority\", \"correlated_attributes\", \"correlated_majority\", "
                "\"correlated_minority\", \"is_protected_attribute\"}, of which only \"feature\" is required."),
    ("correlation information: details without their attribute",
     lambda e: ProxyFairnessOps.does_correlation_information_exist({"correlated_attributes": []}),
     KeyError, "The attribute details mapping given as argument 'attribute_details' has no key \"feature\"; "
                 "attribute details are a mapping {\"feature\", \"majority\", \"minority\", \"correlated_attributes\", "
                 "\"correlated_majority\", \"correlated_minority\", \"is_protected_attribute\"}, of which only "
                 "\"feature\" is required, and it takes an attribute's name, its column name. Correct the argument."),
    ("distribution rows: configuration None",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(e.table(), None, INPUTS, "sex", "m", True),
     TypeError, f"Argument 'fairness_configuration' has incorrect type (expected a mapping, got NoneType): {CONFIGURATION}."),
    ("distribution rows: a group with rows and a configuration without parameters",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(e.table(), {}, INPUTS, "sex", "m", True),
     KeyError, "Argument 'fairness_configuration' has no key \"parameters\", which holds the parameters: "
                 "{\"features\": [attribute details], ...}."),
    ("distribution rows: parameters without features",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(e.table(), {"parameters": {}}, INPUTS, "sex", "m"),
     KeyError, "Argument 'fairness_configuration[\"parameters\"]' has no key \"features\", which holds the list of "
                 "attribute details."),
    ("distribution rows: a label list spelt near",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(
         e.table(), stored("city"), {"class_label": "y", "favourable_class": [1], "unfavorable_class": [0]}, "sex",
         "m"),
     ValueError, NEAR.format("inputs mapping", "inputs", "unfavourable_class", "unfavorable_class")),
    ("distribution rows: inputs without the favourable labels",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(
         e.table(), stored("city"), {"class_label": "y", "unfavourable_class": [0]}, "sex", "m"),
     KeyError, "The inputs mapping given as argument 'inputs' has no key \"favourable_class\"; the inputs are a "
               "mapping {\"class_label\": label column, \"favourable_class\": [labels], \"unfavourable_class\": "
               "[labels]}, and it takes a list of labels, each a value or a [lower, upper] range. Correct the argument."),
    ("distribution rows: inputs without a label list",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(
         e.table(), stored("city"), {"class_label": "y", "favourable_class": [1]}, "sex", "m"),
     KeyError, "The inputs mapping given as argument 'inputs' has no key \"unfavourable_class\"; the inputs are a "
               "mapping {\"class_label\": label column, \"favourable_class\": [labels], \"unfavourable_class\": "
               "[labels]}, and it takes a list of labels, each a value or a [lower, upper] range. Correct the argument."),
    ("distribution rows: inputs None",
     lambda e: ProxyFairnessOps.compute_correlated_attr_distribution(e.table(), stored("city"), None, "sex", "m"),
     TypeError, "Argument 'inputs' has incorrect type (expected a mapping, got NoneType): the inputs are a mapping "
                "{\"class_label\": label column, \"favourable_class\": [labels], \"unfavourable_class\": [labels]}."),
    ("range text: one edge",
     lambda e: ProxyFairnessOps.get_formatted_range([1]),
     IndexError, "Argument 'range' holds 1 value ([1]); a range is a [lower, upper] pair."),
    ("range text: three edges",
     lambda e: ProxyFairnessOps.get_formatted_range([1, 2, 3]),
     ValueError, "Argument 'range' holds 3 values ([1, 2, 3]); a range is a [lower, upper] pair."),
    ("range text: None",
     lambda e: ProxyFairnessOps.get_formatted_range(None),
     TypeError, "Argument 'range' has incorrect type (expected a [lower, upper] pair, got NoneType)"),
    ("range text: a text",
     lambda e: ProxyFairnessOps.get_formatted_range("18"),
     TypeError, "Argument 'range' has incorrect type (expected a [lower, upper] pair, got str)"),
    ("range text: a NaN edge",
     lambda e: ProxyFairnessOps.get_formatted_range([float("nan"), 1]),
     ValueError, "Argument 'range' holds nan as its lower edge ([nan, 1]); a range's edges are finite numbers."),
    ("range text: an infinite NumPy edge",
     lambda e: ProxyFairnessOps.get_formatted_range((18, np.float64("inf"))),
     ValueError, "Argument 'range' holds inf as its upper edge ((18, inf)); a range's edges are finite numbers."),
    ("group counts: a negative group count",
     lambda e: ProxyGroupCounter.get_correlated_attr_group_counts("m", GROUP_CORRELATIONS, e.frame(), e.frame(), -40,
                                                                  20),
     ValueError, "Argument 'group_count' is -40, outside the range where it means anything: a group's row count is a "
                 "whole number from 0 to 2**63 - 1."),
    ("group counts of one attribute: a negative group count",
     lambda e: ProxyGroupCounter._get_group_counts_for_num_correlated_attr(GROUP_CORRELATIONS[0], e.frame(),
                                                                           e.frame(), -1, 0),
     ValueError, "Argument 'group_count' is -1, outside the range where it means anything: a group's row count is a "
                 "whole number from 0 to 2**63 - 1."),
    ("range read back: None",
     lambda e: ProxyFairnessOps.get_numerical_range(None),
     TypeError, "Argument 'range_str' has incorrect type (expected a range text, got NoneType)"),
    ("range read back: no range",
     lambda e: ProxyFairnessOps.get_numerical_range("eighteen"),
     IndexError, RANGE_TEXT.format("eighteen")),
    ("range read back: an edge no number",
     lambda e: ProxyFairnessOps.get_numerical_range("eighteen-30"),
     ValueError, RANGE_TEXT.format("eighteen-30")),
    ("number: None",
     lambda e: ProxyFairnessOps.get_numeric_value(None),
     TypeError, "Argument 'value' has incorrect type (expected a number or its text, got NoneType)"),
    ("number: no number",
     lambda e: ProxyFairnessOps.get_numeric_value("abc"),
     ValueError, "Argument 'value' is no number ('abc'): it takes a number or its text, such as 25, \"25\" or \"2.5\"."),
    *[(f"natural-breaks bins: a class count of {count!r}",
       lambda e, count=count: BandAssigner.get_numerical_bins(e.table(), ["zip"], bins_count=count),
       ValueError, f"Argument 'bins_count' is {count!r}, outside the range where it means anything: a count is a whole "
                   "number from 1 to 2**63 - 1.")
      for count in (0, -1, 2.5, float("inf"))],
    ("natural-breaks bins: more classes than an attribute has values",
     lambda e: BandAssigner.get_numerical_bins(e.table(), ["city", "zip"], bins_count=7),
     ValueError, "Argument 'bins_count' is 7, more classes than the 6 distinct values of the attribute 'zip' can form: "
                 "pass at most 6."),
    *[(f"Spark buckets: a bucket count of {count!r}",
       lambda e, count=count: (e.set(proxy_finder, "BINS_COUNT", count),
                               BandAssigners.get_mapping_for_numerical_corr_attr(e.frame(), "age")),
       ValueError, f"Argument 'proxy_finder.BINS_COUNT' is {count!r}, outside the range where it means anything: "
                   f"{within}.")
      for count, within in ((2.5, "a count is a whole number from 1 to 2**63 - 1"),
                            (1, "the quantile discretizer cuts a column into a whole number of buckets from 2"))],
    ("natural-breaks bins: a table of no rows",
     lambda e: BandAssigner.get_numerical_bins(e.table()[:0], ["city", "age"]),
     ValueError, "Argument 'dataset' has no rows, so the numeric attribute 'age' has no values to draw natural breaks "
                 "from: get_numerical_bins needs a table with rows."),
    ("Spark proxy search: feature columns spelt near",
     lambda e: ProxyFinder.find_correlated_attributes(
         e.finder_frame(), {"feature_column": ["a0", "a1"], "categorical_columns": []}, "sex"),
     ValueError, NEAR.format("model details", "model_details", "feature_columns", "feature_column")),
]


@pytest.mark.parametrize("label, call, error, message", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_mapping_or_range_argument_is_refused_naming_it(env, caplog, label, call, error, message):
    assert check_refused_before_any_work(env, caplog, call, error) == message


@pytest.mark.parametrize("call, expected", [
    (lambda t: ProxyFairnessOps.compute_correlated_attr_distribution(t, {}, INPUTS, "sex", "nobody"), {}),
    (lambda t: ProxyFairnessOps.is_protected_attribute({"parameters": {}}, "sex"), False),
    (lambda t: ProxyFairnessOps.process_indirect_bias({"parameters": {"process_indirect_bias": "TRUE"}}, {}), True),
    (lambda t: ProxyFairnessOps.process_indirect_bias({"parameters": {"features": []}}, SUBSCRIPTION), False),
    (lambda t: ProxyFairnessOps.co_related_attributes_exist({}, "sex", {"feature": "sex", "correlated_attributes": [1]}),
     True),
    (lambda t: ProxyFairnessOps.co_related_attributes_exist({"parameters": {"features": []}}, "sex", {}), False),
    (lambda t: ProxyFairnessOps.does_correlation_information_exist({"feature": "sex", "correlated_attributes": None}),
     False),
    (lambda t: ProxyFairnessOps.does_correlation_information_exist({"feature": "sex", "correlated_attributes": [],
                                                                    "notes": "kept"}), True),
], ids=["a group without rows reads no configuration", "no protected attributes stored", "the flag as text",
        "only the features", "details given beside a configuration without parameters", "empty details looked up",
        "null correlated attributes are invalid information", "other keys are kept"])
def test_documented_partial_configurations_still_load(call, expected):
    assert call(people()) == expected


def test_configuration_change_check_holds_both_parameter_mappings():
    with pytest.raises(TypeError, match=r"^Argument 'existing_config' has incorrect type \(expected a mapping, got NoneType\)"):
        ProxyFairnessOps.is_protected_attr_config_modified(None, {"features": []}, ["sex"])
    new = {"features": [{"feature": "sex", "majority": ["m"], "minority": ["f"]}], "protected_attribute": ["sex"]}
    with pytest.raises(ValueError, match="has no key \"protected_attributes\" but has \"protected_attribute\""):
        ProxyFairnessOps.is_protected_attr_config_modified({"features": []}, new, ["sex"])
    assert "protected_attribute" in new and "is_protected_attribute" not in new["features"][0]
