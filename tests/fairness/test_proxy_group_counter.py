"""Group counts per value or bin of the correlated attributes, on local Spark, and the distribution rows
flattened from them; ends with the three steps chained on the Palmer penguins table."""
import itertools
import logging

import pytest

from orvik_dralk_utils.fairness.batch.utils.date_util import DateUtil
from orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_finder import BandAssigners, ProxyFinder
from orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_group_counter import ProxyGroupCounter

MODULE = "orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_group_counter"


def cat(feature, *values):
    return {"feature": feature, "values": [{"feature_value": v, "relative_weight": 0.1} for v in values]}


def counts(entries):
    return [(e["feature_value"], e["fav_count"], e["total_count"], e["row_percent"]) for e in entries]


@pytest.fixture(scope="module")
def group(spark):
    rows = [("a", True, 1, 0.5), ("a", False, 2, 5.5), ("b", True, 3, 6.0), ("b", None, 4, 10.0),
            ("b", True, 5, -1.0), (None, True, 6, None), ("c", False, 7, 11.0)]
    df = spark.createDataFrame(rows, "`c.d` string, `fl`ag` boolean, n int, `x y` double".replace("`fl`ag`", "`fl``ag`"))
    return df, df.filter("n % 2 = 1")


class TestCategorical:
    def test_counts_follow_the_mapping(self, group):
        df, fav = group
        entries = ProxyGroupCounter._get_group_counts_for_cat_correlated_attr(cat("c.d", "b", "zzz", None, "a"), df, fav, 7, 4)
        assert counts(entries) == [("b", 2, 3, 42.86), (None, 0, 1, 14.29), ("a", 1, 2, 28.57)]
        assert all(list(e) == ["feature_value", "fav_count", "total_count", "row_percent"] for e in entries)

    def test_truth_values(self, group):
        df, fav = group
        entries = ProxyGroupCounter._get_group_counts_for_cat_correlated_attr(cat("fl`ag", True, False), df, fav, 7, 4)
        assert counts(entries) == [(True, 3, 4, 57.14), (False, 1, 2, 28.57)]

    def test_no_favourable_rows_leaves_the_favourable_frame_alone(self, group):
        df, _ = group
        entries = ProxyGroupCounter._get_group_counts_for_cat_correlated_attr(cat("c.d", "a"), df, None, 7, 0)
        assert counts(entries) == [("a", 0, 2, 28.57)]
        entries = ProxyGroupCounter._get_group_counts_for_num_correlated_attr(cat("n", [1, 2]), df, None, 7, -1)
        assert counts(entries) == [([1, 2], 0, 2, 28.57)]

    def test_group_count_zero_gives_integer_zero_percent(self, group):
        df, fav = group
        entries = ProxyGroupCounter._get_group_counts_for_cat_correlated_attr(cat("c.d", "a"), df, fav, 0, 4)
        assert counts(entries) == [("a", 1, 2, 0)] and type(entries[0]["row_percent"]) is int

    @pytest.mark.parametrize(
        "total, group_count, percent",
        [(1, 3, 33.33), (2, 3, 66.67), (23, 160, 14.37), (1, 800, 0.12)],
        ids=["one third", "two thirds", "half step of 23 in 160", "half step of 1 in 800"],
    )
    def test_row_percent_rounding(self, spark, total, group_count, percent):
        df = spark.createDataFrame([("v",)] * total, "c string")
        entries = ProxyGroupCounter._get_group_counts_for_cat_correlated_attr(cat("c", "v"), df, df, group_count, 0)
        assert entries[0]["row_percent"] == percent


def num(feature, *bins):
    return cat(feature, *bins)


class TestNumerical:
    @pytest.mark.parametrize(
        "values, bins, expected",
        [
            # The largest value of the last bin is counted in it; values in a gap count in the lower bin.
            ([0, 5.5, 6, 10, -1, 11], [[0, 5], [6, 10]], [2, 2]),
            ([7, 7.05, 8, 1, 2, 5, 6], [[1, 1], [2, 5], [7, 7]], [1, 3, 2]),
            ([3, 3.05, 3.2, 2.9], [[3, 3]], [2]),
            ([1.0, 2.0, 2.0, None, float("nan")], [[1, 1], [2, 2]], [1, 2]),
        ],
        ids=["gap and values outside", "one-value bins", "values close to a one-value bin", "missing values"],
    )
    def test_bins(self, spark, values, bins, expected):
        df = spark.createDataFrame([(float(v) if v is not None else None,) for v in values], "`v.w` double")
        details = num("v.w", *bins)
        entries = ProxyGroupCounter._get_group_counts_for_num_correlated_attr(details, df, df, len(values), 1)
        assert [e["total_count"] for e in entries] == expected == [e["fav_count"] for e in entries]
        for entry, item in zip(entries, details["values"]):
            assert entry["feature_value"] is item["feature_value"]

    def test_integer_column_and_edges(self, group):
        df, fav = group
        entries = ProxyGroupCounter._get_group_counts_for_num_correlated_attr(num("n", [1, 3], [4, 7], [20, 30]), df, fav, 7, 4)
        assert counts(entries) == [([1, 3], 2, 3, 42.86), ([4, 7], 2, 4, 57.14)]

    def test_no_bins_no_counts(self, group):
        df, fav = group
        assert ProxyGroupCounter._get_group_counts_for_num_correlated_attr(num("x y"), df, fav, 7, 4) == []

    def test_repeated_lower_edges_are_refused_by_spark(self, group):
        df, fav = group
        with pytest.raises(Exception, match="(?i)split"):
            ProxyGroupCounter._get_group_counts_for_num_correlated_attr(num("x y", [1, 2], [1, 3]), df, fav, 7, 4)

    @pytest.mark.parametrize(
        "call, match",
        [
            (lambda df: ProxyGroupCounter._get_group_counts_for_num_correlated_attr([], df, df, 1, 1), "correlated_attr_details"),
            (lambda df: ProxyGroupCounter._get_group_counts_for_cat_correlated_attr({}, df, df, 1.0, 1), "group_count"),
            (lambda df: ProxyGroupCounter._get_group_counts_for_cat_correlated_attr({}, df, df, 1, True), "group_fav_count"),
            (lambda df: ProxyGroupCounter.get_correlated_attr_group_counts("g", (), df, df, 1, 1), "group_correlations"),
        ],
        ids=["numeric details as a list", "real group count", "truth value favourable count",
             "correlations as a tuple"],
    )
    def test_argument_checks(self, group, call, match):
        with pytest.raises(TypeError, match=f"Argument '{match}' has incorrect type"):
            call(group[0])


class TestEntry:
    def test_group_counts(self, group, caplog, monkeypatch):
        ticks = itertools.count(start=0, step=12000)
        monkeypatch.setattr(DateUtil, "current_milli_time", classmethod(lambda cls: next(ticks)))
        caplog.set_level(logging.INFO)
        df, fav = group
        correlations = [cat("c.d", "a", "b"), num("x y", [-5, 0], [0.5, 6], [10, 11]), cat("fl`ag", False)]
        result = ProxyGroupCounter.get_correlated_attr_group_counts(["a", 1], correlations, df, fav, 7, 4)
        assert list(result) == ["c.d", "x y", "fl`ag"]
        assert counts(result["x y"]) == [([-5, 0], 1, 1, 14.29), ([0.5, 6], 2, 3, 42.86), ([10, 11], 1, 2, 28.57)]
        assert counts(result["fl`ag"]) == [(False, 1, 2, 28.57)]
        assert [r.getMessage() for r in caplog.records if r.name == MODULE] == [
            "Calculating correlated attributes group counts for the protected attribute group ['a', 1]",
            "Time taken to calculate correlated attributes group counts for the protected attribute group ['a', 1] "
            "is 12.0 seconds.",
        ]
        # The rows were kept for the step only.
        assert not df.is_cached and not fav.is_cached

    def test_a_cached_frame_of_the_caller_stays_cached(self, group):
        df, fav = group
        df.cache()
        try:
            ProxyGroupCounter.get_correlated_attr_group_counts("g", [cat("c.d", "a"), cat("fl`ag", True)], df, fav, 7, 4)
            assert df.is_cached
        finally:
            df.unpersist()

    def test_empty_correlations(self, group, caplog):
        caplog.set_level(logging.INFO)
        assert ProxyGroupCounter.get_correlated_attr_group_counts("g", [], *group, 7, 4) == {}
        assert len([r for r in caplog.records if r.name == MODULE]) == 2

    def test_counters_are_reached_through_the_class(self, group):
        class Counter(ProxyGroupCounter):
            @classmethod
            def _get_group_counts_for_cat_correlated_attr(cls, details, *rest):
                return ["categorical", details["feature"]]

        result = Counter.get_correlated_attr_group_counts("g", [cat("c.d"), cat("n"), cat("c.d")], *group, 7, 4)
        assert result == {"c.d": ["categorical", "c.d"], "n": []}


class TestDistributionRows:
    def test_rows(self):
        pair = [1, 2]
        counted = {
            "a": [{"feature_value": "x", "fav_count": 3, "total_count": 7, "row_percent": 12.5},
                  {"feature_value": pair, "fav_count": 0, "total_count": 1, "row_percent": 0}],
            "b": [],
            "c": [{"fav_count": 1, "total_count": 1}],
        }
        rows = ProxyGroupCounter.get_correlated_attr_dist_values("sex", "female", counted, "minority")
        assert rows == [
            ["sex", "female", "a", "x", 3, 4, 12.5, "minority"],
            ["sex", "female", "a", [1, 2], 0, 1, 0, "minority"],
            ["sex", "female", "c", None, 1, 0, None, "minority"],
        ]
        assert rows[1][3] is pair and type(rows[1][6]) is int

    def test_empty(self):
        assert ProxyGroupCounter.get_correlated_attr_dist_values("sex", [0, 5], {}, "range") == []

    @pytest.mark.parametrize(
        "args, error",
        [
            ((1, "g", {}, "t"), "Argument 'protected_attr'"),
            (("p", "g", [], "t"), "Argument 'correlated_attr_counts'"),
            (("p", "g", {}, None), "Argument 'protected_attr_group_type'"),
            (("p", "g", {"a": [{"fav_count": 1}]}, "t"), "unsupported operand"),
        ],
        ids=["attribute no text", "counts no dict", "no group type", "entry without a count"],
    )
    def test_bad_input(self, args, error):
        with pytest.raises(TypeError, match=error):
            ProxyGroupCounter.get_correlated_attr_dist_values(*args)


def test_penguins_from_raw_frame_to_distribution_rows(spark, penguins):
    """The three steps as a fairness batch job chains them: proxies of sex, the groups' mapping onto them,
    then counts (favourable outcome: a heavy penguin) and distribution rows per group."""
    from pyspark.sql import functions as F

    df = spark.createDataFrame(penguins.dropna())
    model = {
        "feature_columns": ["species", "island", "bill_length_mm", "bill_depth_mm", "flipper_length_mm"],
        "categorical_columns": ["species", "island"],
    }
    proxies = ProxyFinder.find_correlated_attributes(df, model, "sex")
    attributes = [p["feature"] for p in proxies]
    assert attributes
    details = {"feature": "sex", "majority": ["male"], "minority": ["female"]}
    majority, minority = BandAssigners.find_correlated_maj_min(df, details, attributes)
    for kind, mapping in (("majority", majority), ("minority", minority)):
        for entry in mapping:
            group_df = df.filter(F.col("sex") == entry["feature_value"])
            fav_df = group_df.filter(F.col("body_mass_g") > 4000)
            group_count, fav_count = group_df.count(), fav_df.count()
            counted = ProxyGroupCounter.get_correlated_attr_group_counts(
                entry["feature_value"], entry["correlations"], group_df, fav_df, group_count, fav_count
            )
            assert list(counted) == attributes
            for attribute, entries in counted.items():
                # Every row of the group with a value lies in one bin or one listed value, so the counts
                # add up to the group (at most ten categorical values are listed; penguins have fewer).
                assert sum(e["total_count"] for e in entries) == group_count
                assert sum(e["fav_count"] for e in entries) == fav_count
            rows = ProxyGroupCounter.get_correlated_attr_dist_values("sex", entry["feature_value"], counted, kind)
            assert rows and all(len(r) == 8 and r[4] + r[5] == next(
                e["total_count"] for e in counted[r[2]] if e["feature_value"] is r[3]) for r in rows)


def test_group_frames_are_read_once(spark):
    """The source rows pass a counting function whenever Spark reads them: the group's frames are read at
    most once each for all attributes, not once per attribute or per Spark job."""
    from pyspark.sql import functions as F

    reads = spark.sparkContext.accumulator(0)

    def counted(value):
        reads.add(1)
        return value

    rows = [(f"g{i % 3}", f"c{i % 4}", float(i), i % 2 == 0) for i in range(300)]
    source = spark.createDataFrame(rows, "g string, c string, x double, fav boolean").withColumn(
        "g", F.udf(counted, "string").asNondeterministic()(F.col("g"))
    )
    group_df = source.filter(F.col("g") == "g0")
    fav_df = group_df.filter("fav")
    correlations = [cat("c", "c0", "c1"), num("x", [0, 100], [101, 299]), cat("fav", True)]
    counted_groups = ProxyGroupCounter.get_correlated_attr_group_counts("g0", correlations, group_df, fav_df, 100, 50)
    assert sum(e["total_count"] for e in counted_groups["x"]) == 100
    assert reads.value <= 2 * len(rows)
