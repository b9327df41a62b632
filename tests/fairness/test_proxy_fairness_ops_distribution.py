"""ProxyFairnessOps: distribution rows of correlated attributes within one protected group."""
import ast
import threading

import numpy as np
import pandas as pd
import pytest

from bench.reference.runtime_distribution import reference_distribution, reference_group_rows
from service.runtime.indirect_bias.utils import proxy_fairness_ops
from service.runtime.indirect_bias.utils.band_assigner import BandAssigner
from service.runtime.indirect_bias.utils.proxy_fairness_ops import ProxyFairnessOps as Ops
from tests.fairness import column_dtypes

INPUTS = {"class_label": "y", "favourable_class": [1, 3], "unfavourable_class": [0, 2]}


class ThroughClass(Ops):
    """Replaces the row operation, so every value and label is selected through the class."""

    @classmethod
    def get_attr_value_disribution(cls, df, attr_value, label, label_column, is_favourable, total_rows_percent):
        return super().get_attr_value_disribution(df, attr_value, label, label_column, is_favourable,
                                                  total_rows_percent)


def labelled(rows=3000, seed=7):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "age": rng.integers(15, 80, rows).astype("int64"),
        "sex": rng.choice(["m", "f", "x"], rows).astype(object),
        "zip": rng.integers(0, 40, rows).astype("int64"),
        "score": np.round(rng.normal(50, 15, rows), 3),
        "city": rng.choice([f"c{i}" for i in range(60)], rows).astype(object),
        "y": rng.integers(0, 4, rows).astype("int64"),
    })


def stored_config(data, attribute, majority, minority, numeric, correlated=("zip", "score", "city")):
    entry = (BandAssigner.get_indirect_majority_minority_for_numerical_attr if numeric
             else BandAssigner.get_indirect_majority_minority_for_categorical_attr)
    maj, mino = entry(data, attribute, list(correlated), majority, minority)
    return {"parameters": {"features": [{"feature": attribute, "majority": majority, "minority": minority,
                                         "correlated_majority": maj, "correlated_minority": mino}]}}


def config_with(correlations, group, key="correlated_majority", attribute="age"):
    return {"parameters": {"features": [{"feature": attribute, key: [{"feature_value": group,
                                                                      "correlations": correlations}]}]}}


class TestAgainstReference:
    @pytest.mark.parametrize("ops", [Ops, ThroughClass])
    @pytest.mark.parametrize("majority", [True, False], ids=["majority", "minority"])
    def test_stored_values_and_bins_of_a_numeric_group(self, ops, majority):
        data = labelled()
        config = stored_config(data, "age", [[18, 40]], [[60, 79]], numeric=True)
        group = [18, 40] if majority else [60, 79]
        result = ops.compute_correlated_attr_distribution(data, config, INPUTS, "age", group, majority)
        details = config["parameters"]["features"][0]
        correlations = details["correlated_majority" if majority else "correlated_minority"][0]["correlations"]
        assert result == reference_distribution(reference_group_rows(data, "age", group), correlations, INPUTS)
        assert list(result) == ["zip", "score", "city"]

    @pytest.mark.parametrize("ops", [Ops, ThroughClass])
    @pytest.mark.parametrize(
        "data, group_rows",
        [
            (labelled(), None),
            # the number 1 is no text, whatever its canonical key shares with a one-character text
            (pd.DataFrame({"sex": pd.Series(["m", "f", 1, 1], dtype=object), "city": ["c1"] * 4, "y": [1, 0, 1, 0]}),
             1),
        ],
        ids=["texts", "texts and numbers"],
    )
    def test_distinct_values_of_a_text_group(self, ops, data, group_rows):
        correlations = [{"feature": "city", "values": []}, {"feature": "sex"}]
        config = config_with(correlations, "m", "correlated_minority", "sex")
        result = ops.compute_correlated_attr_distribution(data, config, INPUTS, "sex", "m")
        assert result == reference_distribution(data[data["sex"] == "m"], correlations, INPUTS)
        rows = result["city"]
        assert list(rows[0]) == ["correlated_feature_value", "count", "label", "total_rows_percent", "is_favourable"]
        if group_rows is not None:
            assert sum(r["count"] for r in rows) == group_rows

    def test_row_order_favourable_labels_then_unfavourable(self):
        data = labelled()
        config = config_with([{"feature": "city", "values": [{"feature_value": "c1"}]}], "f", attribute="sex")
        rows = Ops.compute_correlated_attr_distribution(data, config, INPUTS, "sex", "f", True)["city"]
        assert [(r["label"], r["is_favourable"]) for r in rows] == [(1, True), (3, True), (0, False), (2, False)]
        assert len({r["total_rows_percent"] for r in rows}) == 1


def small_table():
    return pd.DataFrame({
        "age": np.array([20, 25, 25, 30, 40, 18, 50], dtype="int64"),
        "sex": ["m", "m", "f", "m", "m", "f", None],
        "flag": [True, True, False, True, False, True, True],
        "code": ["25", "25", 25, "x", "25", "y", "z"],
        "v": np.array([10, 20, 20, 30, 10, 5, 5], dtype="int64"),
        "o": [1, 1.0, True, "1", np.nan, None, 2],
        "y": np.array([1, 0, 1, 1, 0, 1, 0], dtype="int64"),
    })


def distinct_rows(data, attribute_value_group, group, attribute="v", inputs=None, is_majority=True, ops=Ops):
    config = config_with([{"feature": attribute, "values": []}], attribute_value_group, attribute=group[0])
    return ops.compute_correlated_attr_distribution(data, config, inputs or INPUTS, group[0], group[1], is_majority)


class TestGroups:
    @pytest.mark.parametrize("ops", [Ops, ThroughClass])
    @pytest.mark.parametrize("stored, group, counts", [
        ([18, 30], "[18, 30]", {10: 1, 20: 2, 30: 1}),       # text range on an int column, inclusive
        ([18, 30], [18, 30], {10: 1, 20: 2, 30: 1}),
        (25, "25", {20: 2}),                                      # a single value selects equal rows
        (25, 25, {20: 2}),
    ], ids=["range as text", "range as list", "value as text", "value as number"])
    def test_numeric_protected_attribute(self, ops, stored, group, counts):
        result = distinct_rows(small_table()[:5], stored, ("age", group), ops=ops)
        totals = {}
        for r in result["v"]:
            totals[r["correlated_feature_value"]] = totals.get(r["correlated_feature_value"], 0) + r["count"]
        assert totals == counts

    def test_text_column_compares_the_text_form(self):
        result = distinct_rows(small_table(), "25", ("code", 25))
        assert sum(r["count"] for r in result["v"]) == 3

    @pytest.mark.parametrize(
        "group, rows", [("True", 5), ("False", 2), (True, 5)], ids=["true as text", "false as text", "truth value"]
    )
    def test_truth_column(self, group, rows):
        stored = {"True": True, "False": False}.get(group, group)
        result = distinct_rows(small_table(), stored, ("flag", group))
        assert sum(r["count"] for r in result["v"]) == rows

    def test_other_text_on_truth_column_selects_nothing(self):
        assert distinct_rows(small_table(), "yes", ("flag", "yes")) == {}

    def test_text_group_is_read_as_a_literal_never_run(self):
        with pytest.raises(ValueError):
            distinct_rows(small_table(), 0, ("age", "__import__('os').getpid()"))

    @staticmethod
    def literal_table():
        return pd.DataFrame({
            "sex": pd.Categorical(["F", "M", "F", "M", "F"]),
            "grade": pd.Categorical([1, 2, 2, 3, 1]),
            "age": np.array([18, 25, 30, 40, 50], dtype="int64"),
            "v": np.array([1, 2, 3, 4, 5], dtype="int64"),
            "y": np.array([1, 0, 1, 1, 0], dtype="int64"),
        })

    # A text group on a column that is neither object nor bool is read as a Python literal, so the text of a
    # category is passed as its quoted literal, as the refusal of the bare text says.
    @pytest.mark.parametrize("column, group, stored, rows", [
        ("sex", "'F'", "F", 3),
        ("grade", "2", 2, 2),
        ("age", "[18, 30]", [18, 30], 3),
    ], ids=["category of texts, quoted", "category of numbers", "int64 range"])
    def test_text_group_read_as_a_literal(self, column, group, stored, rows):
        result = distinct_rows(self.literal_table(), stored, (column, group))
        assert sum(r["count"] for r in result["v"]) == rows

    @pytest.mark.parametrize("column, group, error", [
        ("sex", "F", ValueError),
        ("grade", "two", ValueError),
        ("age", "[18, 30", SyntaxError),
        ("age", "__import__('os').getpid()", ValueError),
    ], ids=["category of texts", "category of numbers", "syntax error", "malformed node"])
    def test_text_group_that_is_no_literal_keeps_the_readers_error_naming_column_and_group(self, column, group,
                                                                                           error):
        with pytest.raises(error) as err:
            distinct_rows(self.literal_table(), group, (column, group))
        message = str(err.value)
        assert type(err.value) is error and type(err.value.__cause__) is error
        assert message.startswith(f"The group {group!r} for the protected attribute {column!r} (dtype "), message
        # The hint shows the literal to pass, quoted as a text is: "'F'" for F.
        assert f"pass the group as the column holds it, a text as its quoted literal ({repr(group)!r})" in message

    def test_group_without_rows_returns_empty_without_reading_the_configuration(self):
        assert Ops.compute_correlated_attr_distribution(small_table(), {}, INPUTS, "age", [90, 99]) == {}

    @pytest.mark.parametrize("config", [
        {"parameters": {"features": []}},
        config_with([{"feature": "v"}], [18, 30], key="correlated_majority"),
        config_with([{"feature": "v"}], [99, 100], key="correlated_minority"),
    ], ids=["no feature details", "only a majority mapping", "minority mapping of another group"])
    def test_missing_details_mapping_or_group_gives_empty(self, config):
        # The default `is_majority` reads the minority mapping; a stored mapping without the group has
        # no correlations for it, as details without the mapping have none.
        assert Ops.compute_correlated_attr_distribution(small_table(), config, INPUTS, "age", [18, 30]) == {}

    def test_missing_protected_values_belong_to_no_group(self):
        result = distinct_rows(small_table(), "None", ("sex", None))
        assert result == {}


def spec_group(protected, group):
    """The group normalised by the protected attribute's dtype."""
    if str(protected.dtype) == "object":
        return str(group)
    if str(protected.dtype) == "bool":
        return {"True": True, "False": False}.get(group, group) if isinstance(group, str) else group
    return ast.literal_eval(group) if isinstance(group, str) else group


def spec_distribution(data, config, inputs, attribute, group, is_majority, bins):
    """The distribution mapping written with plain pandas: ranges only on int64 and float64 columns, and
    only for exactly a list; the values of a correlated attribute the stored ones, else its bins (an int64
    or float64 column of at least 5 group rows) or else its distinct values."""
    protected = column_dtypes.read(data[attribute])
    group = spec_group(protected, group)
    if column_dtypes.is_numeric(protected) and type(group) is list:
        rows = data[column_dtypes.range_rows(protected, group[0], group[1])]
    else:
        rows = data[column_dtypes.equal_rows(protected, group)]
    if not len(rows):
        return {}
    details = next(d for d in config["parameters"]["features"] if d["feature"] == attribute)
    stored = details["correlated_majority" if is_majority else "correlated_minority"]
    correlations = next(e["correlations"] for e in stored if e["feature_value"] == group)
    labels = column_dtypes.read(rows[inputs["class_label"]])
    asked = [(l, True) for l in inputs["favourable_class"]] + [(l, False) for l in inputs["unfavourable_class"]]
    out = {}
    for correlation in correlations:
        name, values = correlation["feature"], correlation.get("values")
        series = column_dtypes.read(rows[name])
        numeric = column_dtypes.is_numeric(series)
        if not values:
            found = bins if numeric and len(rows) >= 5 else [column_dtypes.plain(v) for v in series.unique()]
            values = [{"feature_value": v} for v in found]
        out_rows = []
        for entry in values:
            value = entry.get("feature_value")
            hits = (column_dtypes.range_rows(series, value[0], value[1]) if numeric and type(value) is list
                    else column_dtypes.equal_rows(series, value))
            if not hits.any():
                continue
            percent = round(int(hits.sum()) / len(rows), 2) * 100
            for label, favourable in asked:
                count = int(column_dtypes.equal_rows(labels[hits], label).sum())
                if count:
                    out_rows.append({"correlated_feature_value": value, "count": count, "label": label,
                                     "total_rows_percent": percent, "is_favourable": favourable})
        out[name] = out_rows
    return out


def dtype_table(p="object", x="int64", y="int64"):
    return pd.DataFrame({
        "p": column_dtypes.column(p, [i % 3 for i in range(60)], missing=[4, 31]),
        "x": column_dtypes.column(x, [i // 3 % 6 for i in range(60)], missing=[7, 13, 22]),
        "city": pd.Series([f"c{i % 4}" for i in range(60)], dtype=object),
        "y": column_dtypes.column(y, [i * 5 % 4 for i in range(60)], missing=[9, 40]),
    })


BINS = [[0, 2], [3, 5]]


@pytest.fixture
def fixed_bins(monkeypatch):
    """The outside binning replaced by fixed bins."""

    class Bins:
        @staticmethod
        def get_numerical_bins(table, attribute):
            return [list(b) for b in BINS]

    monkeypatch.setattr(proxy_fairness_ops, "general_utils", Bins)


def expect_same(call, expected_call):
    """Our call against the plain pandas form: the same result (types included), or the same error."""
    try:
        expected = expected_call()
    except (ValueError, SyntaxError) as err:
        with pytest.raises(type(err)):
            call()
        return None
    result = call()
    assert repr(result) == repr(expected)
    return result


class TestPandasDtypes:
    """Every column dtype against the rule written with plain pandas: only int64 and float64 columns are
    numeric (ranges, bins); every other one is read by its distinct values and compared by equality, and a
    group given as text is read by the protected attribute's dtype; a string column reads as the object
    column of its texts."""

    @pytest.mark.parametrize("ops", [Ops, ThroughClass])
    @pytest.mark.parametrize("form", ["value", "text", "range as text", "range as list"])
    @pytest.mark.parametrize("dtype", column_dtypes.DTYPES)
    def test_protected_attribute(self, fixed_bins, ops, dtype, form):
        table = dtype_table(p=dtype)
        value = column_dtypes.value_of(dtype, 1)
        group = {"value": value, "text": str(value), "range as text": "[1, 2]", "range as list": [1, 2]}[form]
        try:
            stored = spec_group(column_dtypes.read(table["p"]), group)
        except (ValueError, SyntaxError):
            stored = group
        config = config_with([{"feature": "x", "values": []}, {"feature": "city", "values": []}], stored,
                             attribute="p")
        before = table.copy()
        result = expect_same(
            lambda: ops.compute_correlated_attr_distribution(table, config, INPUTS, "p", group, True),
            lambda: spec_distribution(table, config, INPUTS, "p", group, True, BINS))
        pd.testing.assert_frame_equal(table, before)
        if form == "value" and dtype != "category of texts":
            assert result and all(result.values())

    @pytest.mark.parametrize("ops", [Ops, ThroughClass])
    @pytest.mark.parametrize("values", ["derived", "stored values", "stored bins"])
    @pytest.mark.parametrize("dtype", column_dtypes.DTYPES)
    def test_correlated_attribute(self, fixed_bins, ops, dtype, values):
        table = dtype_table(x=dtype)
        entries = {"derived": [],
                   "stored values": [{"feature_value": column_dtypes.value_of(dtype, c)} for c in (5, 0, 2, 9)],
                   "stored bins": [{"feature_value": list(b)} for b in BINS]}[values]
        config = config_with([{"feature": "x", "values": entries}], "v1", attribute="p")
        before = table.copy()
        result = expect_same(
            lambda: ops.compute_correlated_attr_distribution(table, config, INPUTS, "p", "v1", True),
            lambda: spec_distribution(table, config, INPUTS, "p", "v1", True, BINS))
        pd.testing.assert_frame_equal(table, before)
        assert result["x"] or (values == "stored bins" and not column_dtypes.is_numeric(table["x"]))

    @pytest.mark.parametrize("ops", [Ops, ThroughClass])
    @pytest.mark.parametrize("dtype", column_dtypes.DTYPES)
    def test_label_column(self, fixed_bins, ops, dtype):
        table = dtype_table(y=dtype)
        inputs = {"class_label": "y",
                  "favourable_class": [column_dtypes.value_of(dtype, 1), column_dtypes.value_of(dtype, 3)],
                  "unfavourable_class": [column_dtypes.value_of(dtype, 0), column_dtypes.value_of(dtype, 2)]}
        config = config_with([{"feature": "x", "values": []}, {"feature": "city", "values": []}], "v1",
                             attribute="p")
        before = table.copy()
        result = expect_same(
            lambda: ops.compute_correlated_attr_distribution(table, config, inputs, "p", "v1", True),
            lambda: spec_distribution(table, config, inputs, "p", "v1", True, BINS))
        pd.testing.assert_frame_equal(table, before)
        assert result["x"] and result["city"]

    @pytest.mark.parametrize("rows", [4, 60], ids=["four rows", "sixty rows"])
    @pytest.mark.parametrize("dtype", column_dtypes.DTYPES)
    def test_distinct_values_and_one_row(self, fixed_bins, dtype, rows):
        table = dtype_table(x=dtype).iloc[:rows]
        series = column_dtypes.read(table["x"])
        expected = (BINS if column_dtypes.is_numeric(series) and rows >= 5
                    else [column_dtypes.plain(v) for v in series.unique()])
        # repr: a value's type counts, and a missing value is never equal to itself
        assert repr(Ops.get_distinct_attribute_values(table, "x")) == repr([{"feature_value": v} for v in expected])
        label = column_dtypes.value_of(dtype, 2)
        count = int(column_dtypes.equal_rows(series, label).sum())
        assert Ops.get_attr_value_disribution(table, "v", label, "x", True, 50.0) == (
            {"correlated_feature_value": "v", "count": count, "label": label, "total_rows_percent": 50.0,
             "is_favourable": True} if count else None)

    def test_a_frame_after_convert_dtypes(self, fixed_bins):
        table = pd.DataFrame({
            "sex": ["f", "m", None, "f", "m", "f"] * 10,
            "age": [20.0, 31.0, np.nan, 45.0, 52.0, 38.0] * 10,
            "city": ["a", "b", "c", None, "a", "b"] * 10,
            "y": [1, 0, 1, 1, 0, 2] * 10,
        }).convert_dtypes()
        assert [str(t) for t in table.dtypes] == ["string", "Int64", "string", "Int64"]
        config = config_with([{"feature": "city", "values": []}, {"feature": "age", "values": []}], "f",
                             attribute="sex")
        result = expect_same(lambda: Ops.compute_correlated_attr_distribution(table, config, INPUTS, "sex", "f", True),
                             lambda: spec_distribution(table, config, INPUTS, "sex", "f", True, BINS))
        # the Int64 ages are read by their distinct values, never binned
        assert {r["correlated_feature_value"] for r in result["age"]} == {20, 45, 38}


class TestValuesAndLabels:
    def test_runtime_equality_groups_numbers_of_every_kind(self):
        inputs = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}
        result = distinct_rows(small_table(), [0, 99], ("age", [0, 99]), attribute="o", inputs=inputs)["o"]
        by_value = {(repr(r["correlated_feature_value"]), r["label"]): r["count"] for r in result}
        # 1, 1.0 and True are one value (first seen: 1); "1" is another; NaN and None yield no rows.
        assert by_value == {("1", 1): 2, ("1", 0): 1, ("'1'", 1): 1, ("2", 0): 1}

    def test_rows_are_independent_mappings(self):
        # Rows are made from shared templates: changing one row must leave every other row, and the
        # rows of a later call, as they were.
        data = labelled()
        config = stored_config(data, "age", [[18, 40]], [[60, 79]], numeric=True)
        first = Ops.compute_correlated_attr_distribution(data, config, INPUTS, "age", [18, 40], True)
        expected = Ops.compute_correlated_attr_distribution(data, config, INPUTS, "age", [18, 40], True)
        rows = first["city"]
        rows[0]["extra"] = 1
        del rows[1]["count"]
        rows[2]["count"] = -1
        rows[3].pop("label")
        assert first["city"][4:] == expected["city"][4:] and first["zip"] == expected["zip"]
        assert list(rows[0]) == [*expected["city"][0], "extra"]
        assert list(rows[1]) == ["correlated_feature_value", "label", "total_rows_percent", "is_favourable"]
        again = Ops.compute_correlated_attr_distribution(data, config, INPUTS, "age", [18, 40], True)
        assert again == expected
        assert [list(r) for r in again["city"]] == [list(r) for r in expected["city"]]

    @pytest.mark.parametrize("ops", [Ops, ThroughClass])
    def test_equal_texts_held_by_distinct_objects_are_one_value(self, ops):
        # Cells of one text built apart are distinct objects; they are still one value, reported
        # as its first row's text, and text labels are matched by equality too.
        texts = ["".join(["c", str(i % 3)]) for i in range(12)] + [None, float("nan")]
        labels = ["".join(["y", "es" if i % 2 else "o"]) for i in range(14)]
        data = pd.DataFrame({"g": ["a"] * 14, "city": texts, "y": labels})
        inputs = {"class_label": "y", "favourable_class": ["yes"], "unfavourable_class": ["yo", "no"]}
        config = config_with([{"feature": "city", "values": []}], "a", attribute="g")
        result = ops.compute_correlated_attr_distribution(data, config, inputs, "g", "a", True)
        assert result == reference_distribution(data, [{"feature": "city", "values": []}], inputs)
        assert [(r["correlated_feature_value"], r["label"], r["count"]) for r in result["city"]] == [
            ("c0", "yes", 2), ("c0", "yo", 2), ("c1", "yes", 2), ("c1", "yo", 2), ("c2", "yes", 2),
            ("c2", "yo", 2)]
        assert result["city"][0]["correlated_feature_value"] is texts[0]

    @pytest.mark.parametrize("ops", [Ops, ThroughClass])
    @pytest.mark.parametrize(
        "labels", [[0.0, 0.5, 1.0, 1.0], [0, 0, 1, 1]], ids=["real labels", "integer labels of a narrow span"]
    )
    def test_label_ranges_and_repeated_labels(self, ops, labels):
        data = pd.DataFrame({"g": ["a"] * 4, "v": ["p"] * 4, "y": labels})
        inputs = {"class_label": "y", "favourable_class": [[0.5, 1], 1.0], "unfavourable_class": [1, 7]}
        config = config_with([{"feature": "v", "values": [{"feature_value": "p"}]}], "a", attribute="g")
        rows = ops.compute_correlated_attr_distribution(data, config, inputs, "g", "a", True)["v"]
        in_range = sum(0.5 <= y <= 1 for y in labels)
        assert [(r["label"], r["count"], r["is_favourable"]) for r in rows] == [
            ([0.5, 1], in_range, True), (1.0, 2, True), (1, 2, False)]
        assert rows[0]["label"] is inputs["favourable_class"][0]

    @pytest.mark.parametrize("ops", [Ops, ThroughClass])
    def test_value_ranges_share_edges_and_empty_values_still_keyed(self, ops):
        data = pd.DataFrame({"g": ["a"] * 5, "v": np.array([10, 20, 20, 30, 35], dtype="int64"),
                             "w": ["q"] * 5, "y": [1] * 5})
        bins = [{"feature_value": [10, 20]}, {"feature_value": [20, 30]}, {"feature_value": [90, 99]}]
        config = config_with([{"feature": "v", "values": bins},
                              {"feature": "w", "values": [{"feature_value": "nope"}]}], "a", attribute="g")
        result = ops.compute_correlated_attr_distribution(data, config, INPUTS, "g", "a", True)
        assert [(r["correlated_feature_value"], r["count"]) for r in result["v"]] == [([10, 20], 3), ([20, 30], 3)]
        assert result["v"][0]["correlated_feature_value"] is bins[0]["feature_value"]
        assert result["w"] == []

    @pytest.mark.parametrize("part, whole, percent", [
        (1, 3, 33.0), (1, 8, 12.0), (3, 8, 38.0), (29, 100, 28.999999999999996), (57, 100, 56.99999999999999),
        (1, 201, 0.0)],
        ids=["third", "eighth rounds down", "three eighths round up", "inexact product below 29",
             "inexact product below 57", "share below a hundredth"])
    def test_percentages_round_like_the_runtime_then_multiply(self, part, whole, percent):
        data = pd.DataFrame({"g": ["a"] * whole, "v": ["p"] * part + ["q"] * (whole - part), "y": [1] * whole})
        config = config_with([{"feature": "v", "values": [{"feature_value": "p"}]}], "a", attribute="g")
        rows = Ops.compute_correlated_attr_distribution(data, config, INPUTS, "g", "a", True)["v"]
        assert rows[0]["total_rows_percent"] == percent and rows[0]["count"] == part

    @pytest.mark.parametrize("group_rows, binned", [(5, True), (4, False)], ids=["five rows binned", "four rows kept"])
    def test_numeric_values_without_stored_entries(self, monkeypatch, group_rows, binned):
        class Bins:
            calls = []

            @staticmethod
            def get_numerical_bins(table, attribute):
                Bins.calls.append(len(table))
                return [[0, 15], [15, 100]]

        monkeypatch.setattr(proxy_fairness_ops, "general_utils", Bins)
        data = pd.DataFrame({"g": ["a"] * group_rows, "v": np.array([10, 15, 15, 20, 30][:group_rows], dtype="int64"),
                             "y": [1] * group_rows})
        rows = distinct_rows(data, "a", ("g", "a"))["v"]
        values = [r["correlated_feature_value"] for r in rows]
        if binned:
            assert values == [[0, 15], [15, 100]] and Bins.calls == [5]
        else:
            assert values == [10, 15, 20] and Bins.calls == [] and all(type(v) is int for v in values)

    def test_a_class_with_its_own_distinct_values_is_given_every_column_of_the_group(self):
        class OwnValues(Ops):
            seen = []

            @classmethod
            def get_distinct_attribute_values(cls, df, attribute):
                cls.seen.append((list(df.columns), len(df)))
                return [{"feature_value": v} for v in df.loc[df["y"] == 1, attribute].unique()]

        rows = distinct_rows(small_table(), [18, 30], ("age", [18, 30]), ops=OwnValues)["v"]
        assert OwnValues.seen == [(list(small_table().columns), 5)]
        assert {r["correlated_feature_value"] for r in rows} == {5, 10, 20, 30}

    @staticmethod
    def doubled(name):
        table = small_table()
        return pd.concat([table, table[[name]]], axis=1)

    TWICE = "^The table has 2 columns named '{}', (the protected attribute|a correlated attribute of the stored mapping|the label column \\(inputs\\[\"class_label\"\\]\\)); rename or drop all but one of them\\.$"

    @pytest.mark.parametrize("ops", [Ops, ThroughClass])
    @pytest.mark.parametrize("data, inputs, error, match", [
        (small_table(), {"class_label": "y", "favourable_class": [1]}, KeyError,
         "has no key \"unfavourable_class\"; "),
        (small_table(), {"class_label": "nope", "favourable_class": [1], "unfavourable_class": []}, KeyError, None),
        (small_table(), {"class_label": "y", "favourable_class": [[1]], "unfavourable_class": []}, IndexError, None),
        (small_table(), {"class_label": "y", "favourable_class": [["a", "b"]], "unfavourable_class": []}, TypeError,
         None),
        (doubled("age"), INPUTS, ValueError, TWICE.format("age")),
        (doubled("v"), INPUTS, ValueError, TWICE.format("v")),
        (doubled("y"), INPUTS, ValueError, TWICE.format("y")),
    ], ids=["no unfavourable classes", "label column missing", "label range of one value", "label range of texts",
            "protected attribute held twice", "correlated attribute held twice", "label column held twice"])
    def test_bad_inputs(self, ops, data, inputs, error, match):
        with pytest.raises(error, match=match):
            distinct_rows(data, [0, 99], ("age", [0, 99]), inputs=inputs, ops=ops)

    def test_a_column_the_distribution_does_not_read_may_be_held_twice(self):
        assert distinct_rows(self.doubled("code"), [0, 99], ("age", [0, 99])) == distinct_rows(small_table(), [0, 99],
                                                                                                ("age", [0, 99]))

    def test_distinct_values_operation(self):
        table = small_table()
        assert Ops.get_distinct_attribute_values(table[:4], "v") == [
            {"feature_value": 10}, {"feature_value": 20}, {"feature_value": 30}]
        assert [e["feature_value"] for e in Ops.get_distinct_attribute_values(table, "sex")] == ["m", "f", None]

    def test_one_row_operation(self):
        table = small_table()
        assert Ops.get_attr_value_disribution(table, "v", 2, "y", False, 10.0) is None
        assert Ops.get_attr_value_disribution(table, "v", [1, 5], "y", True, 10.0) == {
            "correlated_feature_value": "v", "count": 4, "label": [1, 5], "total_rows_percent": 10.0,
            "is_favourable": True}
        # The share is the caller's to work out and is placed as it is given, a NaN (of no rows) too.
        row = Ops.get_attr_value_disribution(table, "v", [1, 5], "y", True, np.nan)
        assert np.isnan(row["total_rows_percent"])


class TestBinsAgainstReference:
    # Disjoint bins are found by bisection over their starts; bins that overlap, share an edge or mix
    # whole and real edges on an integer column are each tested. Both must count as the reference does.
    INTS = np.array([-5, 0, 3, 3, 7, 10, 11, 20, 25, 40, 99, 2**53 + 1], dtype="int64")
    REALS = np.array([-5.5, 0.0, 2.99, 3.0, 7.25, 10.0, 10.01, np.nan, 25.0, 39.999, 99.0, -np.inf])

    @pytest.mark.parametrize("values, bins", [
        (INTS, [[11, 30], [0, 3], [4, 10], [31, 2**53]]),           # whole edges, out of order
        (INTS, [[0, 2.5], [2.6, 10.5], [-10.0, -0.5]]),             # real edges on integers
        (INTS, [[0, 2.5], [3, 10], [11.0, 99]]),                    # whole and real edges mixed
        (INTS, [[0, 10], [10, 20], [5, 50]]),                       # overlapping and shared edges
        (INTS, [[2**53 + 1, 2**53 + 1], [0, 0]]),                   # past a real's exact integers
        (REALS, [[3.0, 7.25], [-6, 2.99], [10.0, 40]]),             # real values, disjoint
        (REALS, [[0.0, 3.0], [3.0, 10.0], [float("nan"), 99]]),     # a shared edge and a NaN edge
        (REALS, [[float("-inf"), 0], [99, float("inf")]]),          # infinite edges
    ], ids=["whole edges out of order", "real edges on integers", "whole and real edges mixed",
            "overlapping and shared edges", "past exact integers of a real", "real values disjoint",
            "shared edge and nan edge", "infinite edges"])
    def test_counts_per_bin(self, values, bins):
        data = pd.DataFrame({"g": ["a"] * len(values), "v": values, "y": np.arange(len(values)) % 4})
        correlations = [{"feature": "v", "values": [{"feature_value": b} for b in bins]}]
        config = config_with(correlations, "a", attribute="g")
        result = Ops.compute_correlated_attr_distribution(data, config, INPUTS, "g", "a", True)
        assert result == reference_distribution(data, correlations, INPUTS)
        assert result["v"]

    def test_missing_labels_count_for_the_value_only(self):
        data = pd.DataFrame({"g": ["a"] * 6, "v": ["p", "p", "q", "q", "q", "p"],
                             "y": [1.0, np.nan, 0.0, np.nan, 3.0, 1.0]})
        correlations = [{"feature": "v", "values": []}]
        config = config_with(correlations, "a", attribute="g")
        result = Ops.compute_correlated_attr_distribution(data, config, INPUTS, "g", "a", True)
        assert result == reference_distribution(data, correlations, INPUTS)
        assert [(r["correlated_feature_value"], r["label"], r["count"], r["total_rows_percent"])
                for r in result["v"]] == [("p", 1, 2, 50.0), ("q", 3, 1, 50.0), ("q", 0, 1, 50.0)]


class TestNumbersOutsideTheGroup:
    # Integer columns are read in place at the group's rows, and grouped through a direct table when
    # their values span a narrow range; rows outside the group may lie far outside that range or
    # widen it, and must neither be counted nor change the counts.
    @pytest.mark.parametrize("outside", [
        [-(10**12), 10**12],    # far apart: the group's own span is used
        [-300, 4000],           # a wider span of the whole column, still narrow
        [2**62, -(2**62)],      # a span past what 64 bits hold
    ], ids=["far apart", "wider narrow span", "span past 64 bits"])
    @pytest.mark.parametrize("column", ["zip", "y"])
    def test_counts_as_the_reference(self, outside, column):
        rng = np.random.default_rng(3)
        data = labelled(2000)
        out = ~data["age"].between(18, 40).to_numpy()
        data.loc[out, column] = rng.choice(outside, int(out.sum()))
        correlations = [{"feature": "zip", "values": [{"feature_value": v} for v in (3, 17, 39, 10**12)]},
                        {"feature": "city", "values": []}]
        config = config_with(correlations, [18, 40])
        result = Ops.compute_correlated_attr_distribution(data, config, INPUTS, "age", [18, 40], True)
        assert result == reference_distribution(reference_group_rows(data, "age", [18, 40]), correlations, INPUTS)
        assert result["zip"]


class TestByteOrder:
    # A class with its own row operation selects rows through pandas, which cannot take the rows of a
    # frame holding big-endian reals; that path is held to the integer cases.
    @pytest.mark.parametrize("ops, column, dtype", [
        *[(Ops, column, dtype) for column, dtype in [
            ("age", ">i8"), ("age", ">f8"),     # the protected attribute, selected by a range
            ("zip", ">i8"), ("score", ">f8"),   # correlated attributes with stored values and bins
            ("y", ">i8"), ("y", ">f8"),         # the label column
        ]],
        (ThroughClass, "age", ">i8"), (ThroughClass, "zip", ">i8"), (ThroughClass, "y", ">i8"),
    ])
    def test_numbers_of_the_other_byte_order_count_as_the_native_ones(self, ops, column, dtype):
        data = labelled(400)
        config = stored_config(data, "age", [[18, 40]], [[60, 79]], numeric=True)
        swapped = data.astype({column: dtype})
        native = data.astype({column: np.dtype(dtype).newbyteorder("=")})
        assert swapped[column].dtype.byteorder == ">"
        expected = ops.compute_correlated_attr_distribution(native, config, INPUTS, "age", [18, 40], True)
        assert ops.compute_correlated_attr_distribution(swapped, config, INPUTS, "age", [18, 40], True) == expected
        assert sum(len(rows) for rows in expected.values()) > 0


def test_threads_give_the_same_rows_as_one_after_another():
    tables = [labelled(4000, seed) for seed in range(4)]
    configs = [stored_config(t, "age", [[18, 40]], [[60, 79]], numeric=True) for t in tables]
    expected = [Ops.compute_correlated_attr_distribution(t, c, INPUTS, "age", [18, 40], True)
                for t, c in zip(tables, configs)]
    results = [None] * 4

    def run(i):
        for _ in range(5):
            results[i] = Ops.compute_correlated_attr_distribution(tables[i], configs[i], INPUTS, "age", [18, 40], True)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected
