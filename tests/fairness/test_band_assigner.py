"""BandAssigner: value shares, bins and the majority/minority mapping of protected groups."""
import jenkspy
import numpy as np
import pandas as pd
import pytest

from service.runtime.indirect_bias.utils import band_assigner
from service.runtime.indirect_bias.utils.band_assigner import BandAssigner
from service.runtime.indirect_bias.utils.proxy_fairness_ops import ProxyFairnessOps
from service.runtime.utils import general_utils
from tests.fairness import column_dtypes


@pytest.fixture
def fixed_bins(monkeypatch):
    """Replaces the outside binning by fixed bins and records its calls."""
    calls = []

    class Bins:
        bins = [[0, 10], [10, 20]]

        @staticmethod
        def get_numerical_bins(table, attribute):
            calls.append((len(table), attribute))
            return Bins.bins

    monkeypatch.setattr(band_assigner, "general_utils", Bins)
    Bins.calls = calls
    return Bins


BIN_STARTS = pytest.mark.parametrize(
    "dtype, later_start",
    [("float64", 0), ("int64", 1)],
    ids=["real bins share edges", "integer bins start past the edge"],
)


def people():
    return pd.DataFrame({
        "sex": ["m", "m", "f", "m", "f", None, "m", "f"],
        "age": np.array([10, 20, 30, 40, 50, 60, 10, 20], dtype="int64"),
        "zip": np.array([5, 10, 15, 10, 0, 20, 30, 5], dtype="int64"),
        "city": ["a", "b", "a", "a", "c", "a", None, "b"],
    })


class TestValueShares:
    def test_shares_of_all_rows_largest_first_missing_counted_in_total(self):
        result = BandAssigner.get_mapping_for_co_related_attributes(people(), ["city"])
        assert result == [{"feature": "city", "values": [
            {"feature_value": "a", "relative_weight": 0.5},
            {"feature_value": "b", "relative_weight": 0.25},
            {"feature_value": "c", "relative_weight": 0.125}]}]
        assert list(result[0]) == ["feature", "values"]
        assert list(result[0]["values"][0]) == ["feature_value", "relative_weight"]

    def test_shares_round_like_the_runtime(self):
        # 2469 / 20000 is stored just above 0.12345: round() gives 0.1235 where NumPy gives 0.1234.
        table = pd.DataFrame({"v": ["a"] * 2469 + ["b"] * 17530 + ["c"]})
        values = BandAssigner.get_mapping_for_co_related_attributes(table, ["v"])[0]["values"]
        assert values[1] == {"feature_value": "a", "relative_weight": 0.1235}

    @pytest.mark.parametrize(
        "rows, listed", [(20000, True), (20001, False)], ids=["share rounding up to a step", "share rounding to zero"]
    )
    def test_tiny_shares(self, rows, listed):
        table = pd.DataFrame({"v": ["a"] * (rows - 1) + ["z"]})
        values = BandAssigner.get_mapping_for_co_related_attributes(table, ["v"])[0]["values"]
        assert ({"feature_value": "z", "relative_weight": 0.0001} in values) is listed

    def test_ten_largest_kept_and_ties_keep_value_count_order(self):
        column = []
        for i in range(12):
            column += [f"v{i:02d}"] * (20 if i < 2 else 10)
        table = pd.DataFrame({"v": column})
        expected_order = list(table["v"].value_counts().index[:10])
        values = BandAssigner.get_mapping_for_co_related_attributes(table, ["v"])[0]["values"]
        assert [v["feature_value"] for v in values] == expected_order

    def test_undeclared_category_and_only_missing_values_are_not_listed(self):
        table = pd.DataFrame({"c": pd.Categorical(["x", "x"], categories=["x", "y"]), "n": [None, None]})
        result = BandAssigner.get_mapping_for_co_related_attributes(table, ["c", "n"])
        assert result == [{"feature": "c", "values": [{"feature_value": "x", "relative_weight": 1.0}]},
                          {"feature": "n", "values": []}]

    def test_narrow_integers_are_shared_by_value_as_plain_numbers(self, fixed_bins):
        table = pd.DataFrame({"v": np.array([3, 3, 4, 3], dtype="int32")})
        values = BandAssigner.get_mapping_for_co_related_attributes(table, ["v"])[0]["values"]
        assert values == [{"feature_value": 3, "relative_weight": 0.75}, {"feature_value": 4, "relative_weight": 0.25}]
        assert type(values[0]["feature_value"]) is int
        assert fixed_bins.calls == []


class TestBins:
    def test_inclusive_bins_share_their_edge_rows(self, fixed_bins):
        values = BandAssigner.get_mapping_for_co_related_attributes(people(), ["zip"])[0]["values"]
        # zip: 5, 10, 15, 10, 0, 20, 30, 5 -> [0, 10] holds 5 rows, [10, 20] holds 4.
        assert values == [{"feature_value": [0, 10], "relative_weight": 0.625},
                          {"feature_value": [10, 20], "relative_weight": 0.5}]
        assert fixed_bins.calls == [(8, "zip")]

    @pytest.mark.parametrize("dtype, bins, expected", [
        ("int64", [[-3.5, 12.9]], [-3, 12]),
        ("float64", [[2.675, 10.0]], [2.67, 10.0]),
    ], ids=["integer edges truncated", "real edges rounded to two places"])
    def test_edges_for_display(self, fixed_bins, dtype, bins, expected):
        fixed_bins.bins = bins
        table = pd.DataFrame({"v": np.array([-3, 3, 10, 12], dtype=dtype)})
        values = BandAssigner.get_bins_mapping(table, "v")
        assert values[0]["feature_value"] == expected
        assert values[0]["relative_weight"] == (1.0 if dtype == "int64" else 0.5)

    def test_empty_bins_and_order_of_bins_kept(self, fixed_bins):
        fixed_bins.bins = [[100, 200], [10, 20], [0, 9]]
        values = BandAssigner.get_bins_mapping(people(), "zip")
        assert [v["feature_value"] for v in values] == [[10, 20], [0, 9]]

    @pytest.mark.parametrize("rows", [1, 3], ids=["one row", "three rows"])
    def test_fewer_than_four_rows_get_no_bins_and_outside_not_called(self, fixed_bins, rows):
        result = BandAssigner.get_mapping_for_co_related_attributes(people()[:rows], ["zip", "city"])
        assert result[0] == {"feature": "zip", "values": []}
        assert result[1]["values"]
        assert fixed_bins.calls == []

    def test_stored_bins_map_does_not_change_the_result(self, fixed_bins):
        plain = BandAssigner.get_mapping_for_co_related_attributes(people(), ["zip"])
        assert BandAssigner.get_mapping_for_co_related_attributes(people(), ["zip"], {"zip": [[0, 1]]}) == plain

    def test_empty_table_without_rows_and_bins_count_zero_divides_by_zero(self, fixed_bins):
        with pytest.raises(ZeroDivisionError):
            BandAssigner.get_bins_mapping(people()[:0], "zip", bins_count=0)

    def test_text_edges_on_numbers_raise_type_error(self, fixed_bins):
        fixed_bins.bins = [["a", "b"]]
        with pytest.raises(TypeError):
            BandAssigner.get_bins_mapping(people(), "zip")

    def test_outside_bins_keep_their_contract(self):
        table = pd.DataFrame({"i": np.arange(40, dtype="int64"), "f": np.linspace(-1, 1, 40)})
        for attribute in ("i", "f"):
            values = BandAssigner.get_bins_mapping(table, attribute)
            assert values and all(isinstance(v["feature_value"], list) for v in values)

    # The class count is a count however it is written: a NumPy integer, or a whole real.
    @pytest.mark.parametrize("count", [4, np.int64(4), 4.0], ids=["int", "NumPy integer", "whole real"])
    @BIN_STARTS
    def test_natural_breaks_bins(self, dtype, later_start, count):
        rng = np.random.default_rng(4)
        table = pd.DataFrame({"x": rng.normal(0, 30, 200).astype(dtype), "t": ["a"] * 200})
        breaks = jenkspy.jenks_breaks(table["x"], n_classes=4)
        result = BandAssigner.get_numerical_bins(table, ["x", "t"], count)
        assert result == {"x": [[breaks[0], breaks[1]]] +
                          [[breaks[i] + later_start, breaks[i + 1]] for i in range(1, 4)]}

    # As many classes as distinct values can be drawn; only more are refused.
    @BIN_STARTS
    def test_as_many_classes_as_distinct_values(self, dtype, later_start):
        table = pd.DataFrame({"x": np.array([1, 1, 2, 3, 3], dtype=dtype)})
        breaks = jenkspy.jenks_breaks(table["x"], n_classes=3)
        assert BandAssigner.get_numerical_bins(table, ["x"], 3) == {
            "x": [[breaks[0], breaks[1]]] + [[breaks[i] + later_start, breaks[i + 1]] for i in (1, 2)]}


def proxy_columns(rows=600):
    """Numeric proxies whose bins used to lose rows or count them twice."""
    rng = np.random.default_rng(11)
    return {
        "unit": rng.uniform(0, 1, rows),                                  # full-precision reals
        "seven_places": np.random.default_rng(1).random(rows).round(7),   # reals between grid points
        "wide": rng.normal(-250, 400, rows),
        "whole": rng.integers(3, 60, rows).astype("int64"),
        "whole_reals": rng.integers(3, 60, rows).astype(float),
        "on_grid": rng.integers(0, 500, rows) / 100,                      # every value a 2-decimal grid point
        "on_boundaries": rng.choice([0.0, 0.25, 0.5, 0.75, 1.0], rows),   # values at the equal-width cuts
        "with_missing": np.where(rng.random(rows) < 0.1, np.nan, rng.uniform(5, 6, rows)),
    }


def in_some_bin(values, bins):
    return np.array([any(lo <= v <= hi for lo, hi in bins) for v in values])


def bins_holding(values, bins):
    """How many of the bins hold each value, both ends included."""
    values = np.asarray(values, dtype=float)
    return sum(((values >= lo) & (values <= hi)).astype(int) for lo, hi in bins)


def group_table(name):
    column = proxy_columns()[name]
    return pd.DataFrame({"g": ["a"] * len(column), name: column, "y": np.arange(len(column)) % 3 // 2})


def distribution_rows(table, name, correlations):
    config = {"parameters": {"features": [{"feature": "g", "correlated_majority": correlations}]}}
    inputs = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}
    return ProxyFairnessOps.compute_correlated_attr_distribution(table, config, inputs, "g", "a", True)[name]


class TestBinsHoldEveryRow:
    @pytest.mark.parametrize("name", [n for n in proxy_columns() if n != "with_missing"])
    def test_natural_breaks_bins_are_ordered_and_hold_every_value(self, name):
        table = pd.DataFrame({name: proxy_columns()[name]})
        bins = BandAssigner.get_numerical_bins(table, [name], 4)[name]
        assert all(lo <= hi for lo, hi in bins)
        assert in_some_bin(table[name], bins).all()

    @pytest.mark.parametrize("name", list(proxy_columns()))
    def test_outside_bins_part_the_values(self, name):
        column = proxy_columns()[name]
        bins = general_utils.get_numerical_bins(pd.DataFrame({name: column}), name)
        present = column[~np.isnan(column)] if column.dtype.kind == "f" else column
        assert len(bins) == 4 and all(type(b) is list for b in bins)
        assert all(lo <= hi for lo, hi in bins) and bins == sorted(bins)
        assert (bins_holding(present, bins) == 1).all()
        # The band assigner stores real edges rounded to 2 decimals: those must part the values too.
        assert (bins_holding(present, [[round(lo, 2), round(hi, 2)] for lo, hi in bins]) == 1).all()

    @pytest.mark.parametrize("column, count", [
        pytest.param(np.array([0.2501, 0.2502, 0.2599]), 1, id="inside-one-grid-step"),
        pytest.param(np.r_[np.arange(101) / 100, np.arange(100) / 100 + 0.005], 1, id="every-step-crowded"),
        pytest.param(np.array([0.25, 0.2601, 0.27, 0.2801]), 3, id="cuts-after-grid-values-only"),
        pytest.param(np.array([7.5] * 9), 1, id="one-value"),
    ])
    def test_few_usable_cuts_give_fewer_bins(self, column, count):
        bins = general_utils.get_numerical_bins(pd.DataFrame({"x": column}), "x")
        assert len(bins) == count and (bins_holding(column, bins) == 1).all()

    NUMBERS = pd.DataFrame({"x": [1.0, 2.0], "n": [1, 2], "s": ["a", "b"]})

    @pytest.mark.parametrize("table, attribute, error, message", [
        (None, "x", TypeError, "Argument 'table' takes a pandas DataFrame, not None: pass the frame."),
        (NUMBERS["x"], "x", TypeError, "Argument 'table' takes a pandas DataFrame, not a pandas.Series"),
        (NUMBERS, ["x"], TypeError,
         "Argument 'attribute' takes one column name, not a list (['x']): pass the name itself, 'x'."),
        (NUMBERS, "y", KeyError,
         "The table has no column 'y', the column to bin; it holds 'x', 'n', 's'. Check the name's spelling and "
         "letter case."),
        (NUMBERS[["x", "n", "x"]], "x", ValueError,
         "The table has 2 columns named 'x', the column to bin; rename or drop all but one of them."),
        (NUMBERS, "s", TypeError,
         "The column 's' is of dtype object, which the binning does not read: it bins numbers. Convert the column "
         "first, for example table['s'].astype(\"float64\")."),
    ], ids=["no table", "a column for the table", "a list for the name", "missing column", "name held twice",
            "texts"])
    def test_outside_bins_refuse_bad_arguments_naming_them(self, table, attribute, error, message):
        with pytest.raises(error) as err:
            general_utils.get_numerical_bins(table, attribute)
        assert type(err.value) is error and err.value.args[0] == message

    @pytest.mark.parametrize("name", list(proxy_columns()))
    def test_stored_group_bins_count_every_row_of_the_group_once(self, name):
        table = group_table(name)
        present = int(table[name].notna().sum())
        majority, _ = BandAssigner.get_indirect_majority_minority_for_categorical_attr(table, "g", [name], ["a"], [])
        values = majority[0]["correlations"][0]["values"]
        stored = [v["feature_value"] for v in values]
        assert (bins_holding(table[name].dropna(), stored) == 1).all()
        assert sum(v["relative_weight"] for v in values) == pytest.approx(present / len(table), abs=1e-3)
        assert sum(r["count"] for r in distribution_rows(table, name, majority)) == present

    @pytest.mark.parametrize("name", list(proxy_columns()))
    def test_group_rows_without_stored_values_count_every_row_once(self, name):
        table = group_table(name)
        correlations = [{"feature_value": "a", "correlations": [{"feature": name, "values": []}]}]
        rows = distribution_rows(table, name, correlations)
        assert sum(r["count"] for r in rows) == int(table[name].notna().sum())


class TestGroups:
    def test_categorical_groups_map_each_group_in_order(self, fixed_bins):
        majority, minority = BandAssigner.get_indirect_majority_minority_for_categorical_attr(
            people(), "sex", ["city"], ["m", "m"], ["f", "x"])
        assert [e["feature_value"] for e in majority] == ["m", "m"] and majority[0] == majority[1]
        assert majority[0]["correlations"] == [{"feature": "city", "values": [
            {"feature_value": "a", "relative_weight": 0.5}, {"feature_value": "b", "relative_weight": 0.25}]}]
        assert minority[1] == {"feature_value": "x", "correlations": [{"feature": "city", "values": []}]}
        assert list(minority[0]) == ["feature_value", "correlations"]

    def test_categorical_group_of_another_type_matches_nothing(self):
        _, minority = BandAssigner.get_indirect_majority_minority_for_categorical_attr(people(), "age", ["city"], [],
                                                                                        ["10"])
        assert minority == [{"feature_value": "10", "correlations": [{"feature": "city", "values": []}]}]

    def test_numerical_ranges_are_inclusive_and_kept_as_given(self, fixed_bins):
        low, high = [0, 20], (20, 60, "ignored")
        majority, minority = BandAssigner.get_indirect_majority_minority_for_numerical_attr(
            people(), "age", ["city"], [low, [30, 10]], [high])
        assert majority[0]["feature_value"] is low and minority[0]["feature_value"] is high
        # ages 10, 20, 10, 20 (rows 0, 1, 6, 7); the age 20 rows also belong to [20, 60]
        assert majority[0]["correlations"][0]["values"] == [
            {"feature_value": "b", "relative_weight": 0.5}, {"feature_value": "a", "relative_weight": 0.25}]
        assert majority[1]["correlations"] == [{"feature": "city", "values": []}]
        assert sum(v["relative_weight"] for v in minority[0]["correlations"][0]["values"]) == pytest.approx(1.0)

    def test_groups_reach_their_siblings_through_the_class(self):
        class Tagged(BandAssigner):
            @classmethod
            def get_correlated_maj_min(cls, maj_min_value, correlations):
                return ("tagged", maj_min_value)

        majority, _ = Tagged.get_indirect_majority_minority_for_categorical_attr(people(), "sex", [], ["m"], [])
        assert majority == [("tagged", "m")]

    @staticmethod
    def doubled(name):
        table = people()
        return pd.concat([table, table[[name]]], axis=1)

    TWICE = "^The table has 2 columns named '{}', (a correlated attribute|the protected attribute|the attribute to bin|the correlated attribute); rename or drop all but one of them\\.$"
    CATEGORICAL = BandAssigner.get_indirect_majority_minority_for_categorical_attr
    NUMERICAL = BandAssigner.get_indirect_majority_minority_for_numerical_attr

    @pytest.mark.parametrize("operation, args, error, match", [
        (CATEGORICAL, (people(), "sex", ("city",), ["m"], ["f"]), TypeError, None),
        (CATEGORICAL, (people(), "sex", ["missing"], ["m"], ["f"]), KeyError, None),
        (CATEGORICAL, (people(), "sex", ["city"], ["m"], None), TypeError, None),
        (CATEGORICAL, (doubled("city"), "sex", ["zip", "city"], ["m"], ["f"]), ValueError, TWICE.format("city")),
        (CATEGORICAL, (doubled("sex"), "sex", ["city"], ["m"], ["f"]), ValueError, TWICE.format("sex")),
        (NUMERICAL, (doubled("zip"), "age", ["zip"], [[0, 30]], []), ValueError, TWICE.format("zip")),
        (NUMERICAL, (doubled("age"), "age", ["city"], [[0, 30]], []), ValueError, TWICE.format("age")),
        # The operations the entries call, called directly on a table that holds a name twice.
        (BandAssigner.get_mapping_for_co_related_attributes, (doubled("city"), ["city"]), ValueError,
         TWICE.format("city")),
        (BandAssigner.get_bins_mapping, (doubled("zip"), "zip"), ValueError, TWICE.format("zip")),
        (BandAssigner.get_numerical_bins, (doubled("zip"), ["zip"]), ValueError, TWICE.format("zip")),
        (ProxyFairnessOps.get_distinct_attribute_values, (doubled("city"), "city"), ValueError,
         TWICE.format("city")),
    ], ids=["attributes as a tuple", "missing attribute", "no minority list", "correlated attribute held twice",
            "protected attribute held twice", "numeric correlated attribute held twice, ranges",
            "protected attribute held twice, ranges", "one group's correlations, attribute held twice",
            "bins mapping, attribute held twice", "natural-breaks bins, attribute held twice",
            "distinct values of the distribution, attribute held twice"])
    def test_bad_arguments(self, operation, args, error, match):
        with pytest.raises(error, match=match):
            operation(*args)

    @pytest.mark.parametrize(
        "attributes",
        [["city", "city"], ["zip", "sex", "zip"]],
        ids=["an attribute listed twice", "the protected attribute among the correlated ones"],
    )
    def test_a_name_listed_twice_is_read_once_and_mapped_at_each_listing(self, fixed_bins, attributes):
        majority, minority = self.CATEGORICAL(people(), "sex", attributes, ["m"], ["f"])
        for (entry,), group in ((majority, "m"), (minority, "f")):
            rows = people()[people()["sex"] == group]
            assert entry["correlations"] == [
                BandAssigner.get_mapping_for_co_related_attributes(rows, [name])[0] for name in attributes]

    def test_a_column_the_mapping_does_not_read_may_be_held_twice(self, fixed_bins):
        assert BandAssigner.get_indirect_majority_minority_for_categorical_attr(
            self.doubled("age"), "sex", ["zip", "city"], ["m"], ["f"]
        ) == BandAssigner.get_indirect_majority_minority_for_categorical_attr(people(), "sex", ["zip", "city"], ["m"],
                                                                              ["f"])

    def test_short_range_raises_index_error(self):
        with pytest.raises(IndexError):
            BandAssigner.get_indirect_majority_minority_for_numerical_attr(people(), "age", ["city"], [[1]], [])

    def test_empty_inputs(self):
        assert BandAssigner.get_mapping_for_co_related_attributes(people(), []) == []
        assert BandAssigner.get_mapping_for_co_related_attributes(people()[:0], ["nope"]) == [
            {"feature": "nope", "values": []}]
        assert BandAssigner.get_formatted_correlation_values({}) == []
        assert BandAssigner.get_correlated_maj_min(1, None) == {"feature_value": 1, "correlations": None}


# Group "v0" holds the first 20 rows, group "v1" the last 20. Its first group holds ties among x's
# values, in an order of first appearance that is neither their sorted nor their category order, and two
# missing values (where the dtype has them); its second group holds none.
X_CODES = [2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 3, 4, 5, 3, 4, 5, 0, 0,
           5, 4, 4, 3, 3, 3, 1, 1, 1, 1, 0, 2, 2, 2, 2, 2, 5, 5, 4, 0]
X_MISSING = [5, 14]
SEX_CODES = [0] * 20 + [1] * 20


def dtype_table(x="int64", sex="object", sex_missing=()):
    return pd.DataFrame({
        "sex": column_dtypes.column(sex, SEX_CODES, sex_missing),
        "x": column_dtypes.column(x, X_CODES, X_MISSING),
        "city": pd.Series(["a", "b", "c", "a"] * 10, dtype=object),
    })


def spec_values(rows, name, bins):
    """The value entries of one attribute over one group's rows: the bins of an int64 or float64 column,
    else the ten largest value shares as pandas' value_counts reports them."""
    series = column_dtypes.read(rows[name])
    n = len(series)
    if n == 0:
        return []
    if column_dtypes.is_numeric(series):
        out = []
        for lo, hi in bins if n >= 4 else []:
            share = round(int(column_dtypes.range_rows(series, lo, hi).sum()) / n, 4)
            if share > 0:
                edges = ([int(lo), int(hi)] if series.dtype == np.dtype("int64")
                         else [round(float(lo), 2), round(float(hi), 2)])
                out.append({"feature_value": edges, "relative_weight": share})
        return out
    shares = sorted(((column_dtypes.plain(v), c / n) for v, c in series.value_counts().items()),
                    key=lambda pair: -pair[1])[:10]
    return [{"feature_value": v, "relative_weight": round(float(s), 4)} for v, s in shares
            if round(float(s), 4) > 0]


def spec_mapping(table, protected, attributes, groups, selects, bins):
    """The majority/minority mappings, each group's rows selected by pandas' own comparisons."""
    column = column_dtypes.read(table[protected])
    mappings = []
    for group_list in groups:
        mapping = []
        for group in group_list:
            rows = table[selects(column, group).to_numpy(dtype=bool, na_value=False)]
            mapping.append({"feature_value": group, "correlations": [
                {"feature": name, "values": spec_values(rows, name, bins)} for name in attributes]})
        mappings.append(mapping)
    return tuple(mappings)


class TestPandasDtypes:
    """Every column dtype against the rule written with plain pandas: only int64 and float64 attributes are
    binned; every other one (nullable numbers and truth values, narrow numbers, categories) is shared by
    its values as pandas reports them; a string column reads as the object column of its texts."""

    BINS = [[0, 2], [2, 4.5], [5, 9]]

    @pytest.mark.parametrize("dtype", column_dtypes.DTYPES)
    def test_correlated_attribute(self, fixed_bins, dtype):
        fixed_bins.bins = self.BINS
        table = dtype_table(x=dtype)
        before = table.copy()
        result = BandAssigner.get_indirect_majority_minority_for_categorical_attr(table, "sex", ["x"], ["v0"],
                                                                                   ["v1"])
        expected = spec_mapping(table, "sex", ["x"], (["v0"], ["v1"]), lambda c, g: c == g, self.BINS)
        assert all(e["correlations"][0]["values"] for m in expected for e in m)
        # repr: a value's type counts too (1 is no 1.0, nor True)
        assert repr(result) == repr(expected)
        pd.testing.assert_frame_equal(table, before)

    @pytest.mark.parametrize("entry", ["categorical", "numerical"])
    @pytest.mark.parametrize("dtype", column_dtypes.DTYPES)
    def test_protected_attribute(self, fixed_bins, dtype, entry):
        fixed_bins.bins = self.BINS
        table = dtype_table(sex=dtype, sex_missing=[3, 25])
        before = table.copy()
        if entry == "categorical":
            operation = BandAssigner.get_indirect_majority_minority_for_categorical_attr
            groups = ([column_dtypes.value_of(dtype, 0)], [column_dtypes.value_of(dtype, 1)])
            selects = lambda c, g: c == g  # noqa: E731
        else:
            operation = BandAssigner.get_indirect_majority_minority_for_numerical_attr
            groups = ([[0, 0]], [[1, 5]])
            selects = lambda c, g: (c >= g[0]) & (c <= g[1])  # noqa: E731
        try:
            expected = spec_mapping(table, "sex", ["x", "city"], groups, selects, self.BINS)
        except TypeError:
            # pandas does not order the values against numbers (texts, categories): its error passes through
            with pytest.raises(TypeError):
                operation(table, "sex", ["x", "city"], *groups)
        else:
            assert all(e["correlations"][0]["values"] for m in expected for e in m)
            assert repr(operation(table, "sex", ["x", "city"], *groups)) == repr(expected)
        pd.testing.assert_frame_equal(table, before)
