"""Group filters are Spark column expressions, so a quote in a group value or a backtick in a column
name cannot change which rows are selected."""
import math

import pytest

from orvik_dralk_utils.fairness.batch.utils.sql_utils import SQLUtils


NAMES = ["plain", "dotted.name", "with space", "back`tick", "it's"]


@pytest.fixture(scope="module")
def people(spark):
    rows = [
        (1, "O'Brien", 10.0, True),
        (2, "O", 5.0, False),
        (3, "' OR '1'='1", 7.5, None),
        (4, None, None, True),
        (5, "Brien", 12.0, False),
        (6, "x` OR true --", 0.0, True),
    ]
    return rows


def frame(spark, rows, name):
    from pyspark.sql.types import BooleanType, DoubleType, LongType, StringType, StructField, StructType

    schema = StructType(
        [
            StructField("id", LongType()),
            StructField(name, StringType()),
            StructField(name + "_num", DoubleType()),
            StructField(name + "_flag", BooleanType()),
        ]
    )
    return spark.createDataFrame(rows, schema)


def ids(df, condition):
    return sorted(r["id"] for r in df.filter(condition).select("id").collect())


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize(
    "group, expected",
    [("O'Brien", [1]), ("' OR '1'='1", [3]), ("x` OR true --", [6]), ("O", [2]), ("nobody", []), (None, [4])],
    ids=["quote in the value", "quote injection", "backtick injection", "prefix of another value", "no row", "None"],
)
def test_category_filter_selects_exactly_the_group(spark, people, name, group, expected):
    df = frame(spark, people, name)
    assert ids(df, SQLUtils.get_cat_filter_query(name, "==", [group])) == expected


@pytest.mark.parametrize("group, expected", [(True, [1, 4, 6]), (False, [2, 5]), (None, [3])], ids=["True", "False", "None"])
def test_category_filter_on_truth_values(spark, people, group, expected):
    df = frame(spark, people, "a.b")
    assert ids(df, SQLUtils.get_cat_filter_query("a.b_flag", "==", [group])) == expected


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize(
    "group, expected",
    [([5.0, 10.0], [1, 2, 3]), ((0, 5), [2, 6]), ([10, 10], [1]), ([12.5, 20], []), ([-math.inf, math.inf], [1, 2, 3, 5, 6])],
    ids=["real bounds", "tuple of ints", "one point", "no row", "infinite bounds"],
)
def test_range_filter_includes_both_bounds(spark, people, name, group, expected):
    df = frame(spark, people, name)
    assert ids(df, SQLUtils.get_num_filter_query(name + "_num", [group])) == expected


@pytest.mark.parametrize(
    "group, error",
    [
        (["0 OR 1=1", 5], TypeError),
        ([0, "5"], TypeError),
        ([True, 5], TypeError),
        ([0, float("nan")], ValueError),
        ([0, 1, 2], ValueError),
        ("0-5", TypeError),
        (5, TypeError),
    ],
    ids=["text injection", "text bound", "truth value bound", "NaN bound", "three bounds", "range as text",
         "one number"],
)
def test_range_filter_refuses_anything_but_two_numbers(group, error):
    with pytest.raises(error):
        SQLUtils.get_num_filter_query("x", [group])


@pytest.mark.parametrize(
    "call",
    [
        lambda: SQLUtils.get_cat_filter_query("x", "!=", ["a"]),
        lambda: SQLUtils.get_cat_filter_query("x", "==", []),
        lambda: SQLUtils.get_num_filter_query("x", []),
    ],
    ids=["category operator other than ==", "no category", "no range"],
)
def test_filters_refuse_what_they_cannot_express(call):
    with pytest.raises(ValueError):
        call()


def test_filter_arguments_are_type_checked():
    with pytest.raises(TypeError, match=r"Argument 'column_name' has incorrect type \(expected str, got int\)"):
        SQLUtils.get_cat_filter_query(3, "==", ["a"])
    with pytest.raises(TypeError, match="Argument 'values'"):
        SQLUtils.get_num_filter_query("x", "0-5")
