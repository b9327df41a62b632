"""The joint rule miner: partition records (against the pandas reference and on edge cases), the four
builders, pickling onto Spark's workers, and a pass over a real local Spark frame."""
import json
import logging
import pickle
import subprocess
import sys
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

from bench.reference import joint_miner as reference
from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.joint_rule_miner import JointRuleMiner
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.util.constants import ColumnType, ConstraintName
from orvik_dralk_utils.drift.batch.util.constraint_utils import get_constraint_id

MINER_LOGGER = "orvik_dralk_utils.drift.batch.constraints.joint_rule_miner"


def numeric(name):
    return DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)


def miner(columns, bucket_columns=(), buckets=None, cat_columns=(), categories=None, numeric_names=(), pairs=()):
    return JointRuleMiner(
        columns=list(columns),
        bucket_columns=list(bucket_columns),
        buckets=buckets or {},
        categorical_columns=list(cat_columns),
        categorical_categories=categories or {},
        numerical_range_columns=[numeric(n) for n in numeric_names],
        catcat_distribution_columns=list(pairs),
    )


def records(result, kind):
    return [r[kind] for r in result if kind in r]


# ---------------------------------------------------------------------------------------------------
# A generated table of several kinds of columns, bucketed the way the learner buckets them.

def generated(n, seed):
    rng = np.random.default_rng(seed)
    colour = rng.choice(["red", "green", "blue", "grey", "ünï"], n, p=[0.4, 0.3, 0.2, 0.09, 0.01]).astype(object)
    colour[rng.random(n) < 0.05] = None
    size = rng.integers(1, 6, n).tolist()
    grade = rng.choice([1.5, 2.5, 3.5], n).astype(object)
    grade[rng.random(n) < 0.03] = float("nan")
    # Pairs that never occur together, so the pairs have rare combinations.
    grade[colour == "grey"] = 1.5
    size = [s if c != "blue" or s < 5 else 1 for s, c in zip(size, colour)]
    x = rng.normal(50, 15, n)
    x[rng.random(n) < 0.02] = np.nan
    y = rng.integers(0, 100, n)
    x_splits = [-1e9, 20.0, 35.0, 50.0, 65.0, 80.0, 1e9]
    y_splits = [0, 25, 50, 75, 100]

    def bucket(values, splits):
        out = np.searchsorted(splits, values, side="right") - 1.0
        out[np.asarray(values) == splits[-1]] = len(splits) - 2
        out[np.isnan(np.asarray(values, dtype=float))] = len(splits) - 1  # the index of invalid values
        return out.tolist()

    xb, yb = bucket(x, x_splits), bucket(y.astype(float), y_splits)
    xb = [None if (i % 97 == 0) else v for i, v in enumerate(xb)]  # null bucket indexes as well
    columns = ["colour", "grade", "size", "x", "y", "x_buckets", "y_buckets"]
    rows = list(zip(colour.tolist(), grade.tolist(), size, x.tolist(), y.tolist(), xb, yb))
    buckets = {
        "x": list(zip(np.array(x_splits)[:-1], np.array(x_splits)[1:])),
        "y": list(zip(np.arange(0, 100, 25), np.arange(25, 101, 25))),
    }
    setup = dict(
        columns=columns,
        bucket_columns=["x_buckets", "y_buckets"],
        buckets=buckets,
        cat_columns=["colour", "grade", "size"],
        categories={"colour": ["blue", "green", "grey", "red"], "grade": [1.5, 2.5, 3.5], "size": [1, 2, 3, 4, 5]},
        numeric_names=["x", "y"],
        pairs=[("colour", "grade"), ("colour", "size"), ("grade", "size")],
    )
    return rows, setup


def reference_records(rows, setup):
    return reference.partition_records(
        rows, setup["columns"], setup["bucket_columns"], setup["buckets"], setup["cat_columns"],
        setup["categories"], setup["numeric_names"], setup["pairs"])


@pytest.mark.parametrize(
    "n, seed", [(1, 0), (2500, 1), (25000, 2)], ids=["one row", "part of a chunk", "several chunks"]
)
def test_partition_records_equal_the_pandas_reference(n, seed):
    rows, setup = generated(n, seed)
    ours = miner(**setup)(iter(rows))
    assert ours == reference_records(rows, setup)
    # Keys in the same order as well: ranges by first appearance, value counts ascending.
    ref = reference_records(rows, setup)
    for a, b in zip(ours, ref):
        kind = next(iter(a))
        if kind == "grouped_band_rule":
            assert list(a[kind]) == list(b[kind]) and list(a[kind]["ranges"]) == list(b[kind]["ranges"])
        elif kind == "pair_cooccurrence_rule":
            for key in ("src_unique_counts", "trgt_unique_counts", "actual_joint_counts"):
                assert list(a[kind][key]) == list(b[kind][key])
            for s, inner in a[kind]["actual_joint_counts"].items():
                assert list(inner) == list(b[kind]["actual_joint_counts"][s])


def test_a_partition_gives_one_record_per_column_or_pair(caplog):
    # Three chunks are counted (and logged) one by one, but their counts leave the partition added up.
    rows, setup = generated(25000, 3)
    with caplog.at_level(logging.INFO, logger=MINER_LOGGER):
        result = miner(**setup)(iter(rows))
    kinds = [next(iter(r)) for r in result]
    assert kinds == ["value_band_rule"] * 2 + ["grouped_band_rule"] * 6 + ["pair_cooccurrence_rule"] * 3
    assert [p["row_count"] for p in records(result, "pair_cooccurrence_rule")] == [25000] * 3
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0] == "We are in partition function"
    assert messages.count("10000") == 2 and messages.count("5000") == 1
    assert sum(m.startswith("Numeric Range Constraints: Start, ") for m in messages) == 3


def chunked(rows, size=10000):
    return [rows[i:i + size] for i in range(0, len(rows), size)]


@pytest.mark.parametrize("n, seed", [(25000, 4), (30000, 5)], ids=["last chunk partial", "whole chunks only"])
def test_added_up_records_give_the_rules_of_per_chunk_records(n, seed):
    """The builders make the same rules from one partition's added-up records as from the records of
    its chunks counted one by one (each chunk passed as a partition of its own)."""
    rows, setup = generated(n, seed)
    m = miner(**setup)
    merged = m(iter(rows))
    per_chunk = [record for chunk in chunked(rows) for record in m(iter(chunk))]
    assert len(per_chunk) == len(merged) * len(chunked(rows))
    for build in ("get_grouped_band_rules", "get_pair_cooccurrence_rules"):
        a, b = getattr(m, build)(result=merged), getattr(m, build)(result=per_chunk)
        assert [r.to_json() for r in a] == [r.to_json() for r in b] and a
    a = m.get_value_band_rules(result=merged, buckets=setup["buckets"])
    b = m.get_value_band_rules(result=per_chunk, buckets=setup["buckets"])
    assert [(r.columns, list(r.content["ranges"].items())) for r in a] == [
        (r.columns, list(r.content["ranges"].items())) for r in b] and a


def test_grouped_counts_keep_the_order_and_flag_of_the_chunks():
    """A category enters "ranges" with the first chunk that gives it a span, and "is_integer" is the
    numeric column's type in the first chunk holding a listed category, as with records per chunk."""
    m = miner(["c", "x", "x_buckets"], bucket_columns=["x_buckets"], buckets={"x": [(0, 10), (10, 20)]},
              cat_columns=["c"], categories={"c": ["a", "b"]}, numeric_names=["x"])
    first = [("a", None, None)] + [("b", 5, 0.0)] * 9999
    second = [("a", 15, 1.0), ("b", 1.5, 0.0)]
    (rec,) = records(m(iter(first + second)), "grouped_band_rule")
    assert list(rec["ranges"]) == ["b", "a"] and rec["is_integer"] is False
    assert rec["ranges"] == {"b": [{"min": 0, "max": 10, "count": 10000}], "a": [{"min": 10, "max": 20, "count": 1}]}
    (rec,) = records(m(iter([("b", 5, 0.0)] * 10000 + second)), "grouped_band_rule")
    assert rec["is_integer"] is True


MUTATING_CELL = """
import sys
from orvik_dralk_utils.drift.batch.constraints.joint_rule_miner import JointRuleMiner


# A cell that empties the list row holding it whenever Python reads it as a number or hashes it.
class Cell:
    def __init__(self, row, value):
        self.row, self.value = row, value

    def __float__(self):
        self.row.clear()
        return float(self.value)

    def __hash__(self):
        self.row.clear()
        return hash(self.value)

    def __eq__(self, other):
        return self.value == getattr(other, "value", other)


def rows(field):
    out = []
    for _ in range(2000):
        row = ["red", 1, 5.0, 0.0]
        if field is not None:
            row[field] = Cell(row, row[field])
        out.append(row)
    return out


m = JointRuleMiner(columns=["colour", "size", "x", "x_buckets"], bucket_columns=["x_buckets"],
                   buckets={"x": [(0.0, 10.0)]}, categorical_columns=["colour"],
                   categorical_categories={"colour": ["red"]}, numerical_range_columns=[],
                   catcat_distribution_columns=[("colour", "size")])
print(m(iter(rows(int(sys.argv[1])))) == m(iter(rows(None))))
"""


@pytest.mark.parametrize("field", [3, 0], ids=["__float__ of a bucket cell", "__hash__ of a categorical cell"])
def test_a_cell_that_changes_its_list_row_is_read_safely(field):
    out = subprocess.run([sys.executable, "-c", MUTATING_CELL, str(field)], capture_output=True, text=True)
    assert (out.returncode, out.stdout.strip()) == (0, "True"), out.stderr


def test_empty_partition_gives_no_record(caplog):
    _, setup = generated(10, 0)
    with caplog.at_level(logging.DEBUG, logger=MINER_LOGGER):
        assert miner(**setup)(iter([])) == []
    assert [r.getMessage() for r in caplog.records] == [
        "We are in partition function", "Columns: " + str(setup["columns"])]


def test_value_band_text_is_what_pandas_writes():
    m = miner(["a/b", "b"], bucket_columns=["a/b", "b"])
    rows = [(2.0, None), (0.0, None), (2.0, None)]
    out = m(iter(rows))
    assert out == [{"value_band_rule": '[{"a\\/b":0.0,"counts":1},{"a\\/b":2.0,"counts":2}]'},
                   {"value_band_rule": "[]"}]
    assert out[0]["value_band_rule"] == pd.DataFrame(rows, columns=["a/b", "b"]).groupby("a/b").size().reset_index(
        name="counts").to_json(orient="records")


# None names no column: the miner refuses it among its names (tests/test_entry_declarations.py).
@pytest.mark.parametrize("name", [7, 1.5, True], ids=["integer name", "real name", "truth value name"])
def test_value_band_keys_of_names_that_are_not_text_are_json_texts(name):
    m = miner([name], bucket_columns=[name])
    (out,) = m(iter([(2.0,), (0.0,), (2.0,)]))
    key = next(iter(json.loads(json.dumps({name: 0}))))
    assert json.loads(out["value_band_rule"]) == [{key: 0.0, "counts": 1}, {key: 2.0, "counts": 2}]


class TestGroupedCounts:
    def setup_method(self):
        self.m = miner(["c", "x", "x_buckets"], bucket_columns=["x_buckets"], buckets={"x": [(0, 10), (10, 20)]},
                       cat_columns=["c"], categories={"c": [1, 2]}, numeric_names=["x"])

    def test_key_is_the_listed_category_text_whatever_the_chunk_holds(self):
        # A chunk with a null in the column would make the data library turn 1 into 1.0.
        a = records(self.m(iter([(1, 5, 0.0), (None, 5, 0.0)])), "grouped_band_rule")
        b = records(self.m(iter([(1.0, 5, 0.0)])), "grouped_band_rule")
        assert list(a[0]["ranges"]) == list(b[0]["ranges"]) == ["1"]

    def test_invalid_and_null_indexes_take_no_part(self):
        out = records(self.m(iter([(1, 5, 0.0), (1, float("nan"), 2.0), (2, None, None), (2, 15, 1.0)])),
                      "grouped_band_rule")
        assert out == [{"source_column": "c", "target_column": "x", "is_integer": False,
                        "ranges": {"1": [{"min": 0, "max": 10, "count": 1}],
                                   "2": [{"min": 10, "max": 20, "count": 1}]}}]

    def test_a_category_without_bucketed_rows_is_not_written(self):
        out = records(self.m(iter([(1, None, None), (3, 5, 0.0)])), "grouped_band_rule")
        assert out == [{"source_column": "c", "ranges": {}, "target_column": "x", "is_integer": False}]

    def test_no_listed_value_in_the_chunk(self):
        out = records(self.m(iter([(3, 5, 0.0), (None, 5, 0.0)])), "grouped_band_rule")
        assert out == [{"source_column": "c", "ranges": {}, "target_column": "x"}]

    def test_integer_flag_follows_the_column_type(self):
        assert records(self.m(iter([(1, 5, 0.0)])), "grouped_band_rule")[0]["is_integer"] is True

    def test_first_appearance_order_and_equal_values(self):
        out = records(self.m(iter([(2, 5, 0.0), (True, 15, 1.0), (2.0, 5, 0.0)])), "grouped_band_rule")
        assert list(out[0]["ranges"]) == ["2", "1"] and out[0]["ranges"]["2"][0]["count"] == 2

    @pytest.mark.parametrize(
        "categories", [{}, {"c": []}, {"other": [1]}], ids=["no lists", "empty list", "list of another column"]
    )
    def test_no_category_list_no_record(self, categories):
        m = miner(["c", "x", "x_buckets"], ["x_buckets"], {"x": [(0, 10)]}, ["c"], categories, ["x"])
        assert [next(iter(r)) for r in m(iter([(1, 5, 0.0)]))] == ["value_band_rule"]

    def test_numeric_column_without_bucket_column(self, caplog):
        m = miner(["c", "x"], [], {}, ["c"], {"c": [1]}, ["x"])
        with caplog.at_level(logging.DEBUG, logger=MINER_LOGGER):
            assert m(iter([(1, 5)])) == []
        assert "x_buckets not found in []" in [r.getMessage() for r in caplog.records]


def listed_mix(n, kinds):
    """n values cycling through `kinds`; values of different kinds are equal but written differently (1,
    1.0, True, 1.00), so the text of a count's key tells which category took the cell."""
    make = {
        "text": lambda i: f"c{i}",
        "integer": lambda i: i,
        "real": float,
        "truth": lambda i: bool(i % 2),
        "numpy integer": np.int64,
        "numpy real": np.float64,
        "decimal": lambda i: Decimal(f"{i}.00"),
    }
    return [make[kinds[i % len(kinds)]](i // len(kinds)) for i in range(n)]


def grouped_by_comparison(cells, buckets, listed, bounds):
    """The grouped-band ranges of one chunk whose rows all have a bucket: each cell counted under the
    first listed category that `==` it, categories in order of their first row."""
    counts = {}
    for cell, b in zip(cells, buckets):
        k = next((k for k, c in enumerate(listed) if c == cell), None)
        if cell is None or k is None:
            continue
        per_bucket = counts.setdefault(str(listed[k]), {})
        per_bucket[b] = per_bucket.get(b, 0) + 1
    return {key: [{"min": bounds[b][0], "max": bounds[b][1], "count": n} for b, n in sorted(per_bucket.items())]
            for key, per_bucket in counts.items()}


@pytest.mark.parametrize("n", [1, 4, 1000], ids=["one category", "a few", "many"])
@pytest.mark.parametrize("listed_kinds, cell_kinds", [
    (["text"], ["text"]),
    (["integer", "real", "truth"], ["integer", "real", "truth"]),
    (["integer", "text"], ["numpy integer", "numpy real", "real"]),
    (["integer", "text"], ["decimal", "integer"]),
    (["numpy integer", "integer", "decimal", "real", "text"], ["integer", "real", "truth", "text"]),
    (["decimal", "numpy real", "real"], ["real", "numpy real", "integer"]),
    (["real", "integer", "truth"], ["truth", "integer"]),
], ids=["texts", "built-in numbers", "NumPy cells", "decimal cells", "categories of other kinds first",
        "equal numbers of three kinds", "reals before integers"])
def test_cells_go_to_the_first_listed_category_they_equal(n, listed_kinds, cell_kinds):
    rng = np.random.default_rng(n)
    listed = listed_mix(n, listed_kinds)
    # Cells of the listed values and some that no category equals, in random order, with nulls.
    pool = listed_mix(n + 3, cell_kinds) + [None]
    cells = [pool[i] for i in rng.integers(0, len(pool), size=4 * n + 10)]
    bounds = [(0, 10), (10, 20), (20, 30)]
    buckets = [int(b) for b in rng.integers(0, len(bounds), size=len(cells))]
    m = miner(["c", "x", "x_buckets"], ["x_buckets"], {"x": bounds}, ["c"], {"c": listed}, ["x"])
    (rec,) = records(m(iter([(c, 10.0 * b + 1, float(b)) for c, b in zip(cells, buckets)])), "grouped_band_rule")
    expected = grouped_by_comparison(cells, buckets, listed, bounds)
    assert list(rec["ranges"].items()) == list(expected.items())


class TestPairCounts:
    def test_nulls_count_towards_rows_and_one_side(self):
        m = miner(["s", "t"], pairs=[("s", "t")])
        (rec,) = records(m(iter([("a", 1), (None, 1), ("a", None), ("b", None), ("a", 2), ("a", 2)])),
                         "pair_cooccurrence_rule")
        assert rec == {"source_column": "s", "target_column": "t", "src_unique_counts": {"a": 4, "b": 1},
                       "trgt_unique_counts": {1: 2, 2: 2}, "actual_joint_counts": {"a": {2: 2, 1: 1}, "b": {}},
                       "row_count": 6}
        assert list(rec["actual_joint_counts"]["a"]) == [2, 1]

    def test_values_equal_in_python_share_a_count(self):
        m = miner(["s", "t"], pairs=[("s", "t")])
        (rec,) = records(m(iter([(1, "x"), (1.0, "x"), (True, "y"), (2, "y")])), "pair_cooccurrence_rule")
        assert rec["src_unique_counts"] == {1: 3, 2: 1} and rec["actual_joint_counts"] == {1: {"x": 2, "y": 1},
                                                                                           2: {"y": 1}}

    def test_equal_joint_counts_ascending(self):
        m = miner(["s", "t"], pairs=[("s", "t")])
        (rec,) = records(m(iter([("a", "z"), ("a", "b"), ("a", "m")])), "pair_cooccurrence_rule")
        assert list(rec["actual_joint_counts"]["a"]) == ["b", "m", "z"]


@pytest.mark.parametrize("kwargs, rows, error, text", [
    (dict(columns=["a", "b"], pairs=[("a", "b")]), [("x",)], ValueError, "2 columns passed, passed data had 1"),
    (dict(columns=["a"], pairs=[("a", "b")]), [("x",)], KeyError, "b"),
    (dict(columns=["a"], bucket_columns=["a_buckets"]), [(1.0,)], KeyError, "a_buckets"),
    (dict(columns=["a", "b"], pairs=[("a", "b", "c")]), [("x", "y")], ValueError, "too many values to unpack"),
    (dict(columns=["a", "b"], pairs=[("a",)]), [("x", "y")], ValueError, "not enough values to unpack"),
    (dict(columns=["a"], bucket_columns=["a"]), [("text",)], TypeError, "a bucket index must be a number"),
    (dict(columns=["c", "x", "x_buckets"], bucket_columns=["x_buckets"], cat_columns=["c"],
          categories={"c": [1]}, numeric_names=["x"]), [(1, 1, 0.0)], KeyError, "x"),
    (dict(columns=["a", "b"], pairs=[("a", "b")]), [([1], "y")], TypeError, "unhashable"),
], ids=["row shorter than the columns", "pair column missing", "bucket column missing", "pair of three names",
        "pair of one name", "text bucket index", "numeric column missing", "unhashable cell"])
def test_bad_partitions_raise_clear_errors(kwargs, rows, error, text):
    with pytest.raises(error, match=text):
        miner(**kwargs)(iter(rows))


@pytest.mark.parametrize("call", [
    lambda: miner(["x"], pairs=[(("a", "b"), "x")])(iter([(1.0,)])),
    lambda: miner(["x"], bucket_columns=[("a", "b")])(iter([(1.0,)])),
    lambda: miner([]).get_pair_cooccurrence_rules(
        result=[pair("s", "t", {"a": 1}, {"x": 1}, {("a", "b"): {"x": 1}}, 1)]),
], ids=["pair column", "bucket column", "source value of the joint counts"])
def test_a_missing_tuple_key_raises_the_key_error_of_a_mapping(call):
    # KeyError(("a", "b")) as a dict look-up raises it, not KeyError("a", "b").
    with pytest.raises(KeyError) as caught:
        call()
    assert caught.value.args == (("a", "b"),)


@pytest.mark.parametrize("enabled", [True, False], ids=["collector on", "collector off"])
@pytest.mark.parametrize("rows", [[("a", "b")], [("a",)]], ids=["whole rows", "short row"])
def test_cyclic_collector_state_is_restored(enabled, rows):
    import gc

    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        try:
            miner(["s", "t"], pairs=[("s", "t")])(iter(rows))
        except ValueError:
            pass
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()


def test_errors_of_the_row_iterator_pass_through():
    def rows():
        yield ("a", "b")
        raise RuntimeError("task lost")

    with pytest.raises(RuntimeError, match="task lost"):
        miner(["s", "t"], pairs=[("s", "t")])(rows())


# ---------------------------------------------------------------------------------------------------
# Builders


def test_label_share_rules_match_rule_by_rule_learning(caplog):
    cols = []
    for name, counts in [("b", {"x": 3, "y": 1}), ("e", {}), ("a", {2: 5, 10: 1})]:
        c = DataColumn(name, ColumnType.CATEGORICAL)
        c.value_counts = pd.Series(counts, dtype="int64")
        cols.append(c)
    with caplog.at_level(logging.INFO, logger=MINER_LOGGER):
        rules = miner([]).get_label_share_rule(categorical_columns=cols)
    # A column without counted values gets no rule: a share of no categories would flag every row.
    assert [r.columns for r in rules] == [["b"], ["a"]]
    for rule, column in zip(rules, [cols[0], cols[2]]):
        own = LabelShareRule()
        own.learn_constraints(column, None)
        assert rule.content == own.content and list(rule.content["frequency_distribution"]) == list(
            own.content["frequency_distribution"])
        assert rule.columns == [column.name] and rule.constraint_learned is True
        assert rule.id == get_constraint_id(constraint_name=ConstraintName.LABEL_SHARE_RULE, columns=[column.name])
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0].startswith("Adding categorical distribution constraints: Start, ")
    assert messages[1:5] == ["Processing constraint for column: b", "Processing constraint for column: e",
                             "Column e has no values: no rule.", "Processing constraint for column: a"]


class TestValueBandBuilder:
    buckets = {"x": list(zip(np.arange(0, 40, 10), np.arange(10, 50, 10))), "y": [(0.5, 1.5)], "z": [(0, 1)]}

    def build(self, texts):
        return miner([]).get_value_band_rules(result=[{"value_band_rule": t} for t in texts] + [{"other": 1}],
                                              buckets=self.buckets)

    def test_sums_in_ascending_bucket_order_with_plain_keys(self):
        rules = self.build(['[{"x_buckets":3.0,"counts":2},{"x_buckets":1.0,"counts":1}]',
                            '[{"x_buckets":0.0,"counts":4},{"x_buckets":3.0,"counts":5}]',
                            '[{"y_buckets":0.0,"counts":7}]', "", "[]"])
        x, y = rules
        assert x.content == {"ranges": {0: 4, 10: 1, 30: 7}} and list(x.content["ranges"]) == [0, 10, 30]
        assert all(type(k) is int for k in x.content["ranges"])
        assert y.content == {"ranges": {0.5: 7}} and json.dumps(x.to_json())
        assert x.id == get_constraint_id(constraint_name=ConstraintName.VALUE_BAND_RULE, columns=["x"])

    def test_index_without_bucket_is_left_out(self):
        (x,) = self.build(['[{"x_buckets":4.0,"counts":9},{"x_buckets":2.0,"counts":1}]'])
        assert x.content == {"ranges": {20: 1}}

    def test_column_without_counts_gets_no_rule(self):
        assert [r.columns for r in self.build(['[{"x_buckets":4.0,"counts":9}]', '[{"q_buckets":0.0,"counts":1}]'])
                ] == []


def grouped(source, target, ranges, is_integer=None):
    rec = {"source_column": source, "ranges": ranges, "target_column": target}
    if is_integer is not None:
        rec["is_integer"] = is_integer
    return {"grouped_band_rule": rec}


def spans(*triples):
    return [{"min": a, "max": b, "count": n} for a, b, n in triples]


class TestGroupedBandBuilder:
    def build(self, *recs):
        return miner([]).get_grouped_band_rules(result=list(recs))

    def test_integer_merge_example(self):
        (rule,) = self.build(grouped("c", "x", {"a": spans((20, 30, 20), (0, 10, 40), (90, 100, 10), (10, 20, 30))},
                                     True))
        assert rule.content == {"source_column": "c", "target_column": "x",
                                "ranges": {"a": spans((0, 30, 90), (90, 100, 10))}}
        assert (rule.source_column, rule.target_column, rule.columns) == ("c", "x", ["c", "x"])
        assert rule.id == get_constraint_id(constraint_name=ConstraintName.GROUPED_BAND_RULE, columns=["c", "x"])

    @pytest.mark.parametrize("given, flag, expected", [
        (((0, 10, 10), (20, 30, 10), (90, 100, 10)), True, ((0, 30, 20), (90, 100, 10))),
        (((0, 10, 10), (21, 30, 10), (90, 100, 10)), True, ((0, 10, 10), (21, 30, 10), (90, 100, 10))),
        (((0, 5, 50), (8, 25, 50)), True, ((0, 25, 100),)),
        (((0, 5, 50), (8, 25, 50)), False, ((0, 5, 50), (8, 25, 50))),
        (((0, 1, 5), (50, 60, 995)), False, ((50, 60, 995),)),
        (((0, 1, 6), (50, 60, 994)), False, ((0, 1, 6), (50, 60, 994))),
    ], ids=["gap at the threshold joined", "gap beyond it kept", "integer threshold rounded up",
            "real threshold not rounded", "half a per cent dropped", "more than half a per cent kept"])
    def test_merge_threshold_and_share(self, given, flag, expected):
        (rule,) = self.build(grouped("c", "x", {"a": spans(*given)}, flag))
        assert rule.content["ranges"]["a"] == spans(*expected)

    def test_records_of_a_pair_are_joined(self):
        (rule,) = self.build(grouped("c", "x", {"a": spans((0, 1, 4))}, False),
                             {"value_band_rule": "[]"},
                             grouped("c", "x", {"b": spans((5, 6, 1)), "a": spans((0, 1, 5))}, True),
                             grouped("c", "x", {"a": spans((0.0, 1.0, 6))}, True))
        assert list(rule.content["ranges"]) == ["a", "b"]
        assert rule.content["ranges"]["a"] == spans((0, 1, 15))

    def test_flag_comes_from_the_first_record_that_carries_it(self):
        (rule,) = self.build(grouped("c", "x", {}), grouped("c", "x", {"a": spans((0, 5, 50), (8, 25, 50))}, True))
        assert rule.content["ranges"]["a"] == spans((0, 25, 100))

    def test_pair_without_flag_keeps_no_band(self):
        (rule,) = self.build(grouped("c", "x", {}), grouped("c", "x", {}))
        assert rule.content["ranges"] == {} and rule.constraint_learned is True

    def test_pairs_with_equal_joined_names_stay_apart(self):
        rules = self.build(grouped("ab", "c", {"k": spans((0, 1, 2))}, False),
                           grouped("a", "bc", {"k": spans((5, 6, 2))}, False))
        assert [r.columns for r in rules] == [["ab", "c"], ["a", "bc"]]
        assert [r.content["ranges"]["k"] for r in rules] == [spans((0, 1, 2)), spans((5, 6, 2))]

    def test_empty_category_list_is_not_written(self):
        (rule,) = self.build(grouped("c", "x", {"a": [], "b": spans((0, 1, 1))}, False))
        assert rule.content["ranges"] == {"b": spans((0, 1, 1))}

    @pytest.mark.parametrize(
        "lower_statistic, kept_first",
        [(0.0, True), (10.0, False), (None, False)],
        ids=["minimum at the lower statistic", "first bucket below the lower statistic", "no tail statistics"],
    )
    def test_outer_buckets_are_left_out_only_where_they_hold_a_tail(self, lower_statistic, kept_first):
        target = numeric("x")
        target.splits = [0.0, 10.0, 20.0, 30.0, 40.0]
        target.is_tails_discarded = True
        # The first bucket holds the lower tail where it lies wholly below the lower tail statistic; where
        # the column's minimum equals that statistic, it holds ordinary values.
        target.tail_thresholds = None if lower_statistic is None else {"1%": lower_statistic, "99%": 30.0}
        m = JointRuleMiner(columns=[], bucket_columns=[], buckets={}, categorical_columns=[],
                           categorical_categories={}, numerical_range_columns=[target], catcat_distribution_columns=[])
        (rule,) = m.get_grouped_band_rules(
            result=[grouped("c", "x", {"a": spans((0.0, 10.0, 10), (10.0, 20.0, 500), (30.0, 40.0, 10))}, False)])
        assert rule.content["ranges"]["a"] == spans((0.0, 20.0, 510) if kept_first else (10.0, 20.0, 500))
        # Without the column's statistics every reported span takes part.
        (rule,) = miner([]).get_grouped_band_rules(
            result=[grouped("c", "x", {"a": spans((0.0, 10.0, 10), (30.0, 40.0, 10))}, False)])
        assert rule.content["ranges"]["a"] == spans((0.0, 10.0, 10), (30.0, 40.0, 10))

    def test_nothing_to_build(self, caplog):
        with caplog.at_level(logging.INFO, logger=MINER_LOGGER):
            assert self.build({"value_band_rule": "[]"}, {"grouped_band_rule": {}}) == []
        assert len(caplog.records) == 2


def pair(source, target, src, trg, joint, rows):
    return {"pair_cooccurrence_rule": {"source_column": source, "target_column": target, "src_unique_counts": src,
                                       "trgt_unique_counts": trg, "actual_joint_counts": joint, "row_count": rows}}


class TestPairBuilder:
    def build(self, *recs):
        return miner([]).get_pair_cooccurrence_rules(result=list(recs))

    @pytest.mark.parametrize(
        "shared, rare", [(0, True), (7, True), (8, False)],
        ids=["pair never met", "pair just below the expected count", "pair at the expected count"],
    )
    def test_worked_example(self, shared, rare):
        rec = pair("s", "t", {"a": 200, "b": 800}, {"x": 400, "y": 600},
                   {"a": dict({"x": shared} if shared else {}, y=200 - shared), "b": {"x": 400 - shared, "y": 400 + shared}},
                   1000)
        rules = self.build(rec)
        assert bool(rules) is rare
        if rare:
            assert rules[0].content == {"source_column": "s", "target_column": "t",
                                        "rare_combinations": [{"source_value": "a", "target_values": ["x"]}]}
            assert rules[0].id == get_constraint_id(constraint_name=ConstraintName.PAIR_COOCCURRENCE_RULE,
                                                    columns=["s", "t"])

    def test_counts_of_several_records_are_summed(self):
        first = pair("s", "t", {"a": 100, "b": 400}, {"x": 200, "y": 300}, {"a": {"x": 3}, "b": {"y": 300}}, 500)
        second = pair("s", "t", {"a": 100, "b": 400}, {"x": 200, "y": 300}, {"b": {"x": 200}, "a": {"y": 200}}, 500)
        (rule,) = self.build(first, second)
        assert rule.content["rare_combinations"] == [{"source_value": "a", "target_values": ["x"]}]

    def test_first_met_order_and_sorted_targets(self):
        src = {"q": 200, "p": 200, "r": 200, "z": 400}
        trg = {7: 200, 3: 200, 9: 600}
        joint = {"q": {9: 200}, "p": {9: 200}, "r": {9: 200}, "z": {7: 200, 3: 200}}
        for _ in range(3):
            (rule,) = self.build(pair("s", "t", {}, {}, {"r": {}}, 0), pair("s", "t", src, trg, joint, 1000))
            assert [c["source_value"] for c in rule.content["rare_combinations"]] == ["r", "q", "p"]
            assert rule.content["rare_combinations"][0]["target_values"] == [3, 7]

    def test_reversed_pair_is_another_rule(self):
        a = pair("s", "t", {"a": 200, "b": 800}, {"x": 400, "y": 600}, {"a": {}, "b": {"x": 400}}, 1000)
        b = pair("t", "s", {"x": 400, "y": 600}, {"a": 200, "b": 800}, {"x": {"b": 400}, "y": {"b": 400}}, 1000)
        assert [r.columns for r in self.build(a, b)] == [["s", "t"], ["t", "s"]]

    @pytest.mark.parametrize("rec, error, text", [
        ({"source_column": "s"}, KeyError, "target_column"),
        (pair("s", "t", {"a": 1}, {"x": 1}, {"b": {"x": 1}}, 1), KeyError, "b"),
        (pair("s", "t", {"a": 1}, {"x": 1}, {}, 1.0), TypeError, "Expected int, got float"),
        (pair("s", "t", [("a", 1)], {"x": 1}, {}, 1), TypeError, "Expected dict, got list"),
    ], ids=["no target column", "joint source not counted", "real row count", "counts as a list"])
    def test_bad_records(self, rec, error, text):
        with pytest.raises(error, match=text):
            self.build({"pair_cooccurrence_rule": rec} if "source_column" in rec else rec)

    def test_small_pairs_and_empty_entries_give_nothing(self):
        assert self.build(pair("s", "t", {"a": 20, "b": 80}, {"x": 40, "y": 60}, {"a": {}}, 199),
                          {"pair_cooccurrence_rule": None}, {"pair_cooccurrence_rule": {}}) == []


def test_partition_records_through_the_builders_equal_the_reference():
    rows, setup = generated(30000, 5)
    m = miner(**setup)
    ours, ref = m(iter(rows)), reference_records(rows, setup)
    for build in ("get_grouped_band_rules", "get_pair_cooccurrence_rules"):
        a, b = getattr(m, build)(result=ours), getattr(m, build)(result=ref)
        assert [r.to_json() for r in a] == [r.to_json() for r in b] and a
    a = m.get_value_band_rules(result=ours, buckets=setup["buckets"])
    assert [r.content for r in a] == [r.content for r in m.get_value_band_rules(result=ref, buckets=setup["buckets"])]


# ---------------------------------------------------------------------------------------------------
# Pickling onto Spark's workers


def learnt_columns():
    num = numeric("x")
    num.splits = np.array([0.0, 10.0, 20.0])
    num.is_integer, num.summary = False, pd.Series({"min": 0.0, "max": 20.0})
    cat = DataColumn("c", ColumnType.CATEGORICAL)
    cat.value_counts, cat.count = pd.Series({"a": 3, "b": 1}), 4
    return num, cat


def test_miner_and_columns_pickle_and_rebuild():
    from pyspark import cloudpickle

    num, cat = learnt_columns()
    m = JointRuleMiner(columns=["c", "x", "x_buckets"], bucket_columns=["x_buckets"],
                       buckets={"x": [(np.float64(0.0), np.float64(10.0)), (np.float64(10.0), np.float64(20.0))]},
                       categorical_columns=["c"], categorical_categories={"c": ["a"]},
                       numerical_range_columns=[num], catcat_distribution_columns=[("c", "c")])
    rows = [("a", 5.0, 0.0), ("b", 15.0, 1.0)]
    for dumps in (pickle.dumps, cloudpickle.dumps):
        back = pickle.loads(dumps(m))
        assert type(back) is JointRuleMiner and list(vars(back)) == list(vars(m))
        assert back(iter(rows)) == m(iter(rows))
        col = back.num_range_columns[0]
        assert type(col) is DataColumn and col.name == "x" and list(col.splits) == [0.0, 10.0, 20.0]
        assert vars(col).keys() == vars(num).keys()
    cat_back = pickle.loads(cloudpickle.dumps(cat))
    assert cat_back.value_counts.equals(cat.value_counts)
    # A fresh interpreter (as a Spark worker is) rebuilds it from the installed package alone.
    code = ("import pickle,sys; m = pickle.loads(sys.stdin.buffer.read()); "
            "print(m(iter([('a', 5.0, 0.0)]))[1]['grouped_band_rule']['ranges'])")
    out = subprocess.run([sys.executable, "-c", code], input=cloudpickle.dumps(m), capture_output=True, check=True)
    assert out.stdout.decode().strip() == "{'a': [{'min': 0.0, 'max': 10.0, 'count': 1}]}"


# ---------------------------------------------------------------------------------------------------
# Real local Spark


def test_partition_pass_on_spark(spark):
    from pyspark.ml.feature import Bucketizer

    rows, setup = generated(4000, 7)
    frame = pd.DataFrame([r[:5] for r in rows], columns=setup["columns"][:5])
    frame["grade"] = frame["grade"].astype(float)
    df = spark.createDataFrame(frame).repartition(3)
    splits = {"x": [-1e9, 20.0, 35.0, 50.0, 65.0, 80.0, 1e9], "y": [0.0, 25.0, 50.0, 75.0, 100.0]}
    for name, s in splits.items():
        df = Bucketizer(splits=s, inputCol=name, outputCol=f"{name}_buckets", handleInvalid="keep").transform(df)
    buckets = {name: list(zip(s[:-1], s[1:])) for name, s in splits.items()}
    setup = dict(setup, buckets=buckets)
    m = miner(**setup)
    collected = df.select(setup["columns"]).rdd.mapPartitions(m).collect()
    local = m([tuple(r) for r in df.select(setup["columns"]).collect()])
    for build in ("get_grouped_band_rules", "get_pair_cooccurrence_rules"):
        a, b = getattr(m, build)(result=collected), getattr(m, build)(result=local)
        assert [r.to_json() for r in a] == [r.to_json() for r in b] and a
    a = m.get_value_band_rules(result=collected, buckets=buckets)
    assert [r.content for r in a] == [r.content for r in m.get_value_band_rules(result=local, buckets=buckets)]
    assert sum(a[0].content["ranges"].values()) == frame["x"].notna().sum()


# ---------------------------------------------------------------------------------------------------
# One-pass learning: FeatureRuleLearner.learn_constraints_v2


LEARNER_LOGGER = "orvik_dralk_utils.drift.batch.constraints.learner"
PENGUIN_CATEGORICAL = ["island", "sex", "species"]
PENGUIN_FEATURES = ["island", "bill_length_mm", "bill_depth_mm", "flipper_length_mm", "body_mass_g", "sex", "species",
                    "year"]


def spark_frame(spark, table):
    return spark.createDataFrame(table.astype(object).where(table.notna(), None))


def both_paths(frame, features, categorical, *options, **kwargs):
    from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner

    one = FeatureRuleLearner(frame, features, categorical, lambda status: None).learn_constraints_v2(*options, **kwargs)
    each = FeatureRuleLearner(frame, features, categorical, lambda status: None).learn_constraints(*options, **kwargs)
    return one, each


def comparable(rule):
    content = dict(rule.content)
    if rule.name is ConstraintName.PAIR_COOCCURRENCE_RULE:
        # The one-pass path lists source values as the partitions first met them.
        content["rare_combinations"] = sorted(content["rare_combinations"], key=lambda c: str(c["source_value"]))
    return rule.name, rule.id, tuple(rule.columns), content


@pytest.fixture(scope="module")
def penguin_paths(spark, penguins):
    return both_paths(spark_frame(spark, penguins), PENGUIN_FEATURES, PENGUIN_CATEGORICAL, True, 0.5, 100, 1.0, 0.01)


def test_one_pass_on_penguins_reads_back(penguin_paths):
    from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet

    one, _ = penguin_paths
    names = [r.name for r in one.constraints.values()]
    kinds = [ConstraintName.LABEL_SHARE_RULE, ConstraintName.VALUE_BAND_RULE, ConstraintName.GROUPED_BAND_RULE,
             ConstraintName.PAIR_COOCCURRENCE_RULE]
    assert names == sorted(names, key=kinds.index) and set(names) == set(kinds)
    assert one.user_inputs == {"enable_two_col_learner": True, "categorical_unique_threshold": 0.5,
                               "max_distinct_categories": 100, "max_ranges_modifier": 1.0,
                               "tail_discard_threshold": 0.01, "user_overrides": []}
    doc = json.loads(json.dumps(one.to_json()))
    back = FeatureRuleSet()
    back.from_json(doc)
    assert json.loads(json.dumps(back.to_json()))["constraints"] == doc["constraints"]
    assert [type(r) for r in back.constraints.values()] == [type(r) for r in one.constraints.values()]


def test_one_pass_agrees_with_rule_by_rule_on_penguins(penguin_paths):
    one, each = penguin_paths
    assert sorted(map(comparable, one.constraints.values()), key=repr) == sorted(
        map(comparable, each.constraints.values()), key=repr)
    for kind in (ConstraintName.LABEL_SHARE_RULE, ConstraintName.VALUE_BAND_RULE):
        ours = [r for r in one.constraints.values() if r.name is kind]
        theirs = [r for r in each.constraints.values() if r.name is kind]
        assert [list(r.content[next(iter(r.content))]) for r in ours] == [
            list(r.content[next(iter(r.content))]) for r in theirs]


def tail_table(n=3000, seed=3):
    """`spread` has far tails, so its tails are discarded; in `floor` so many rows sit at the minimum that
    the lower tail statistic equals it, so its lowest bucket holds ordinary values."""
    rng = np.random.default_rng(seed)
    spread = rng.uniform(0, 10, n)
    k = n // 200  # half a per cent at each end
    spread[:k], spread[k:2 * k] = -1000.0, 1000.0
    floor = np.where(rng.random(n) < 0.1, 0.0, rng.uniform(0, 10, n))
    floor[:k] = 1000.0
    group = rng.choice(["a", "b", "c"], n)
    return pd.DataFrame({"group": group, "spread": spread, "floor": floor})


def test_tail_buckets_are_left_out_only_where_they_hold_a_tail(spark):
    from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner

    frame = spark_frame(spark, tail_table())
    learner = FeatureRuleLearner(frame, ["group", "spread", "floor"], ["group"], lambda status: None)
    one = learner.learn_constraints_v2(True, 0.5, 100, 0.5, 0.01)
    columns = one.columns
    assert columns["spread"].is_tails_discarded and columns["floor"].is_tails_discarded
    assert columns["floor"].splits[0] == 0.0 and columns["floor"].tail_thresholds["1%"] == 0.0
    _, each = both_paths(frame, ["group", "spread", "floor"], ["group"], True, 0.5, 100, 0.5, 0.01)
    grouped = {tuple(r.columns): r.content for r in one.constraints.values() if r.name is ConstraintName.GROUPED_BAND_RULE}
    assert grouped == {tuple(r.columns): r.content for r in each.constraints.values()
                       if r.name is ConstraintName.GROUPED_BAND_RULE}
    # The far tails lie outside every band, the many rows at 0 inside.
    for span_lists in grouped[("group", "spread")]["ranges"].values():
        assert all(-1000.0 < s["min"] and s["max"] < 1000.0 for s in span_lists)
    assert all(spans[0]["min"] == 0.0 for spans in grouped[("group", "floor")]["ranges"].values())


def test_one_pass_without_two_column_rules(spark, caplog):
    from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner

    frame = spark_frame(spark, tail_table(600))
    with caplog.at_level(logging.INFO, logger=LEARNER_LOGGER):
        rules = FeatureRuleLearner(frame, ["group", "spread"], ["group"], lambda status: None).learn_constraints_v2(
            0, 0.5, 100, 0.5, 0.01, user_overrides=[{"columns": ["spread"], "learn_range_constraint": False}])
    assert [r.name for r in rules.constraints.values()] == [ConstraintName.LABEL_SHARE_RULE,
                                                            ConstraintName.VALUE_BAND_RULE]
    lines = [r.getMessage() for r in caplog.records if r.name == LEARNER_LOGGER]
    assert lines.count("Combinations identified: {}") == 1 and lines.count("Combinations identified: []") == 1
    assert not any(line.startswith("******** CatCat") for line in lines)
    assert sum("User overrides are not applied" in line for line in lines) == 1
    assert lines[-1].startswith("Learning constraints: Complete, ")


def test_one_pass_with_dotted_names(spark):
    table = tail_table(800).rename(columns={"group": "g.roup", "spread": "s pread"})
    table["t.ype"] = np.where(table["g.roup"] == "a", "x", "y")
    one, each = both_paths(spark_frame(spark, table), list(table.columns), ["g.roup", "t.ype"], True, 0.5, 100, 0.5,
                           0.01)
    assert sorted(map(comparable, one.constraints.values()), key=repr) == sorted(
        map(comparable, each.constraints.values()), key=repr)
    assert {tuple(r.columns) for r in one.constraints.values()} >= {("g.roup", "s pread"), ("g.roup", "t.ype")}


@pytest.mark.parametrize("value", [True, 10.0, None], ids=["truth value", "real", "none"])
def test_one_pass_refuses_a_non_integer_category_limit(spark, value):
    from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner

    learner = FeatureRuleLearner(None, ["x"], [], lambda status: None)
    with pytest.raises(TypeError, match=r"Argument 'max_distinct_categories' has incorrect type \(expected int, got "):
        learner.learn_constraints_v2(True, 0.5, value, 1.0, 0.01)
    assert not hasattr(learner, "constraint_set")


def test_one_pass_step_keeps_its_columns_as_given():
    from orvik_dralk_utils.drift.batch.constraints.learner import ConstraintLearner

    # Unlike the learner, which sorts its copies, the step keeps the caller's order.
    step = ConstraintLearner(None, None, ["b", "a"], [], print)
    assert step.feature_columns == ["b", "a"] and step.callback is print


def test_frequent_categories_hold_two_per_cent(spark, caplog):
    from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet
    from orvik_dralk_utils.drift.batch.constraints.learner import ConstraintLearner

    values = ["a"] * 2 + ["b"] + ["z"] * 97 + [None] * 5
    frame = spark.createDataFrame(pd.DataFrame({"c": values}).astype(object).where(lambda t: t.notna(), None))
    column = DataColumn("c", ColumnType.CATEGORICAL)
    column.compute_stats(frame, 105, 10)
    rule_set = FeatureRuleSet()
    rule_set.add_cl(column)
    with caplog.at_level(logging.INFO, logger=LEARNER_LOGGER):
        ConstraintLearner(rule_set, frame, ["c"], ["c"], print).learn_constraints(
            bucket_columns=[], buckets={}, enable_two_col_learner=True, max_distinct_categories=100)
    lines = [r.getMessage() for r in caplog.records if r.name == LEARNER_LOGGER]
    assert "Combinations identified: {'c': ['a', 'z']}" in lines


def test_one_pass_over_partitions_of_several_chunks(spark, monkeypatch):
    """Partitions of 12000 rows are counted in two chunks each and leave as one record per column or pair;
    the rules are those of the rule-by-rule path."""
    from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner

    table = tail_table(24000, seed=4)
    table["kind"] = np.where(table["group"] == "a", "x", np.where(np.arange(len(table)) % 7 == 0, "x", "y"))
    frame = spark_frame(spark, table).repartition(2)
    features = ["group", "kind", "spread", "floor"]
    one, each = both_paths(frame, features, ["group", "kind"], True, 0.5, 100, 4.0, 0.01)
    assert sorted(map(comparable, one.constraints.values()), key=repr) == sorted(
        map(comparable, each.constraints.values()), key=repr)
    assert {r.name for r in one.constraints.values()} == {
        ConstraintName.LABEL_SHARE_RULE, ConstraintName.VALUE_BAND_RULE, ConstraintName.GROUPED_BAND_RULE,
        ConstraintName.PAIR_COOCCURRENCE_RULE}

    from pyspark import RDD

    collected, real_collect = [], RDD.collect

    def keep(rdd):
        collected.append(real_collect(rdd))
        return collected[-1]

    monkeypatch.setattr(RDD, "collect", keep)
    FeatureRuleLearner(frame, features, ["group", "kind"], lambda status: None).learn_constraints_v2(
        True, 0.5, 100, 4.0, 0.01)
    (records_of_pass,) = [c for c in collected if c and isinstance(c[0], dict)]
    per_partition = 2 + 2 * 2 + 1  # bucket columns, (categorical, numeric) pairs, categorical pairs
    assert len(records_of_pass) == 2 * per_partition
    assert sum(r["pair_cooccurrence_rule"]["row_count"] for r in records_of_pass
               if "pair_cooccurrence_rule" in r) == 24000
