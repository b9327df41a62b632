"""The batch rules at the native boundary: a payload or result table that holds a rule's column name
twice raises a clear error before any row is marked, instead of reading one copy as the column; a
missing value of a nullable pandas column (pd.NA) is checked as NaN is, by every check; and a missing
value matches no category key, not even the key that is its text."""
import json

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from service.core.constraints.value_spread_rule import ValueSpreadRule

from .rule_checks import bucket_frame, category_column, numeric_column

DOCUMENTS = {
    "value_band": (ValueBandRule, ["x"], {"ranges": {"0": 10, "10": 10, "20": 10}}),
    "label_share": (LabelShareRule, ["x"], {"frequency_distribution": {"a": 5, "b": 5}}),
    "grouped_band": (
        GroupedBandRule,
        ["s", "x"],
        {"source_column": "s", "target_column": "x", "ranges": {"a": [{"min": 0, "max": 10, "count": 5}]}},
    ),
}


def restored(kind):
    cls, columns, content = DOCUMENTS[kind]
    rule = cls()
    rule.from_json({"name": f"{kind}_rule", "id": f"{kind}-id", "kind": ["single_column", "two_column"][len(columns) - 1],
                    "columns": columns, "content": content})
    return rule


def payload_with(name, first, second):
    payload = pd.DataFrame({"s": ["a"] * len(first), "x": first})
    return pd.concat([payload, pd.DataFrame({name: second})], axis=1)


@pytest.mark.parametrize(
    "kind, name",
    [
        pytest.param(kind, name, id=f"{kind.replace('_', ' ')} with {name} twice")
        for kind, (_, names, _) in DOCUMENTS.items()
        for name in names
    ],
)
def test_a_payload_holding_a_rule_column_twice_is_refused(kind, name):
    rule = restored(kind)
    first = [5, 500, 15] if name == "x" else ["a", "a", "a"]
    second = [500, 5, 500] if name == "x" else ["b", "b", "b"]
    payload = payload_with(name, first, second)
    result = pd.DataFrame({rule.id: False}, index=payload.index)
    reads = f"which {kind.replace('_', ' ')} rule '{kind}-id' \\({kind}_rule\\) reads"
    with pytest.raises(ValueError, match=f"^The payload has 2 columns named '{name}', {reads}; rename or drop all but one of them\\.$"):
        rule._check_violations(payload, result)
    assert result[rule.id].tolist() == [False] * 3


@pytest.mark.parametrize("kind", ["value_band", "grouped_band"])
def test_a_result_table_holding_the_rule_id_twice_is_refused(kind):
    rule = restored(kind)
    payload = pd.DataFrame({"s": ["a"], "x": [500]})
    result = pd.concat([pd.DataFrame({rule.id: [False]}), pd.DataFrame({rule.id: [False]})], axis=1)
    with pytest.raises(ValueError, match="^The result table has 2 columns named"):
        rule._check_violations(payload, result)


@pytest.mark.parametrize("kind", list(DOCUMENTS))
@pytest.mark.parametrize(
    "result_index, shown",
    [
        (pd.RangeIndex(1, 4), "RangeIndex(start=1, stop=4, step=1)"),  # shifted: every row would be marked
        (pd.RangeIndex(2), "RangeIndex(start=0, stop=2, step=1)"),  # fewer rows
        # more rows, every payload label among them: the extra rows would get NaN or a mark
        (pd.Index([2, 0, 3, 1]), "Int64Index([2, 0, 3, 1], dtype='int64')"),
        (pd.Index(["a", "b", "c"]), "Index(['a', 'b', 'c'], dtype='object')"),  # no label in common
        (pd.Index([0, 0, 1]), "Int64Index([0, 0, 1], dtype='int64')"),  # a label twice
    ],
    ids=["shifted", "fewer rows", "more rows", "other labels", "a label twice"],
)
def test_a_result_table_on_another_index_is_refused(kind, result_index, shown):
    rule = restored(kind)
    payload = pd.DataFrame({"s": ["a", "a", "b"], "x": [5, 500, 5]})
    result = pd.DataFrame({rule.id: False}, index=result_index)
    message = (
        f"The result table's index is not the payload's: the result table has {shown}, the payload "
        f"RangeIndex(start=0, stop=3, step=1). The {kind.replace('_', ' ')} rule '{kind}-id' ({kind}_rule) marks each "
        "payload row in the result row of its label; make the result table on the payload's index, as "
        "pandas.DataFrame(index=payload.index)."
    )
    with pytest.raises(ValueError) as err:
        rule._check_violations(payload, result)
    assert str(err.value) == message
    assert list(result) == [rule.id] and not result[rule.id].any()


@pytest.mark.parametrize("kind", list(DOCUMENTS))
@pytest.mark.parametrize(
    "result_index",
    [pd.Index([0, 1, 2], dtype=object), pd.Index([0.0, 1.0, 2.0]), pd.RangeIndex(3), pd.Index([2, 0, 1])],
    ids=["objects", "reals", "another RangeIndex", "the same labels in another order"],
)
def test_a_result_table_on_the_payload_labels_is_checked(kind, result_index):
    rule = restored(kind)
    payload = pd.DataFrame({"s": ["a", "a", "b"], "x": ["a", "z", "b"] if kind == "label_share" else [5, 500, 5]})
    result = pd.DataFrame({rule.id: False}, index=result_index)
    rule._check_violations(payload, result)
    # each kind marks the middle row only
    assert result[rule.id].sort_index().tolist() == [False, True, False] and result[rule.id].dtype == bool


@pytest.mark.parametrize("kind", list(DOCUMENTS))
def test_plain_payloads_are_still_checked(kind):
    rule = restored(kind)
    payload = pd.DataFrame({"s": ["a", "a", "b"], "x": [5, 500, 5]})
    result = pd.DataFrame({rule.id: False}, index=payload.index)
    rule._check_violations(payload, result)
    expected = {"value_band": [False, True, False], "label_share": [True, True, True], "grouped_band": [False, True, False]}
    assert result[rule.id].tolist() == expected[kind]



# The checked column "x": missing values in rows of every source category "s" (1 to 3 are stored by the
# grouped rules, 4 is not), values inside, outside and at the ends of the bands.
X = [5, None, 35, 0, 45, 60, None, 30, 50, 12, 100, None, None, 40, 1, 20]
# -0.3 is a band's lower limit in the precision of the column: inside for Float32 only when compared in
# single precision, as NumPy compares a float32 column.
FLOAT_EDGE = -0.3
NULLABLE = ["Float64", "Float32", "Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64"]


def nullable_column(dtype):
    if dtype == "boolean":
        return pd.Series([None if v is None else v > 20 for v in X], dtype="boolean")
    if dtype == "object":
        return pd.Series([pd.NA if v is None else v for v in X], dtype=object)
    # The slot of a missing value keeps a number inside the bands, as it does when a value is set missing.
    edge = [FLOAT_EDGE] if dtype.startswith("Float") else []
    column = pd.Series([10 if v is None else v for v in X] + edge, dtype=dtype)
    column[[v is None for v in X] + [False] * len(edge)] = pd.NA
    return column


def numpy_copy(column):
    """The column as NumPy numbers, NaN where it misses a value: float32 for Float32, else float64."""
    dtype = "float32" if column.dtype == "Float32" else "float64"
    return np.array([np.nan if pd.isna(v) else v for v in column], dtype=dtype)


def rule_from(cls, name, columns, content):
    rule = cls()
    kind = "single_column" if len(columns) == 1 else "two_column"
    rule.from_json({"name": name, "id": f"{name}-id", "kind": kind, "columns": columns, "content": content})
    return rule


def value_band():
    # Bands [-0.3, 30.3] and [39.9, 50.1].
    return rule_from(ValueBandRule, "value_band_rule", ["x"], {"ranges": {"0": 10, "10": 10, "20": 10, "40": 10}})


GROUPS = {
    "1": [{"min": 0, "max": 30, "count": 5}],
    "2": [{"min": 0, "max": 10, "count": 5}, {"min": 40, "max": 50, "count": 5}],
    "3": [],
}
PAIR = {"source_column": "s", "target_column": "x"}


def grouped_band(ranges):
    return rule_from(GroupedBandRule, "grouped_band_rule", ["s", "x"], dict(PAIR, ranges=ranges))


LOW = {"distribution": "empirical", "parameters": [], "ks_statistic": None, "lower": 0, "upper": 30}
HIGH = dict(LOW, lower=40, upper=50)
KEYS = {"5": 1, "30": 1, "50": 1, "60": 1}
RARE = [{"source_value": 1, "target_values": [35, 60]}, {"source_value": 2, "target_values": [1]}]


def band_check(rule, marked_before=(), reordered=False):
    def run(payload):
        index = payload.index[::-1] if reordered else payload.index
        result = pd.DataFrame({rule.id: index.isin(marked_before)}, index=index)
        rule._check_violations(payload, result)
        assert result[rule.id].dtype == bool
        return result[rule.id]

    return run


def service_check(rule):
    def run(payload):
        result = payload[["scoring_id"]].copy()
        info = rule.check_violations(payload, result)
        return result, info

    return run


CHECKS = {
    "value band": band_check(value_band()),
    "value band on earlier marks": band_check(value_band(), [101, 102, 105]),
    "value band, result rows in another order": band_check(value_band(), [101, 102, 105], reordered=True),
    "grouped band": band_check(grouped_band(GROUPS)),
    "grouped band on earlier marks": band_check(grouped_band(GROUPS), [101, 102, 103]),
    # Keys of one number send the check through pandas' own range test, key by key.
    "grouped band, keys of one number": band_check(grouped_band(dict(GROUPS, **{"1.0": GROUPS["2"]}))),
    "label share": band_check(rule_from(LabelShareRule, "label_share_rule", ["x"], {"frequency_distribution": KEYS})),
    "value spread": service_check(rule_from(ValueSpreadRule, "value_spread_rule", ["x"], {"distribution": LOW})),
    "grouped spread": service_check(
        rule_from(GroupedSpreadRule, "grouped_spread_rule", ["s", "x"], dict(PAIR, distribution={"1": LOW, "2": HIGH}))
    ),
    "pair": service_check(
        rule_from(PairCooccurrenceRule, "pair_cooccurrence_rule", ["s", "x"], dict(PAIR, rare_combinations=RARE))
    ),
}


@pytest.mark.parametrize("dtype", NULLABLE + ["boolean", "object"])
@pytest.mark.parametrize("check", list(CHECKS))
def test_a_missing_value_of_a_nullable_column_is_checked_as_nan(check, dtype):
    column = nullable_column(dtype)
    rows = len(column)
    sources = ([1, 2, 3, 4] * 5)[:rows]
    payload = pd.DataFrame(
        {"s": sources, "x": column.array, "scoring_id": range(rows)}, index=pd.RangeIndex(100, 100 + rows)
    )
    plain = payload.assign(x=numpy_copy(column))
    assert payload["x"].dtype == column.dtype and plain["x"].dtype.kind == "f"
    ours, theirs = CHECKS[check](payload), CHECKS[check](plain)
    if isinstance(ours, pd.Series):
        pd.testing.assert_series_equal(ours, theirs)
    else:
        pd.testing.assert_frame_equal(ours[0], theirs[0])
        assert ours[1] == theirs[1]


# A stored key that is the text a missing value prints as ("None", "nan", "<NA>", "NaT") beside the
# missing values themselves: the key matches its own text only. The label-share rule marks a missing
# cell; the grouped rules leave it out, as any category they do not store. Columns without texts print
# their missing cells as such a key all the same.
MISSING_TEXTS = ["None", "nan", "<NA>", "NaT"]
TEXT_CELLS = MISSING_TEXTS + [None, np.nan, pd.NA, pd.NaT, "Some"]
SOURCE_CELLS = {
    "object": TEXT_CELLS,
    "string": TEXT_CELLS,
    "category": TEXT_CELLS,
    "float64": [np.nan, 2.0],
    "Int64": [pd.NA, 2],
    "datetime64[ns]": [pd.NaT, pd.Timestamp("2020-01-02")],
}
SPREAD = {"distribution": "empirical", "parameters": [], "ks_statistic": None, "lower": 0, "upper": 1}
SOURCE_TARGET = {"source_column": "s", "target_column": "t"}


@pytest.fixture(scope="module")
def learnt(spark):
    """Per key, the label-share and grouped-band rules learnt from training rows of that one category,
    with its key as learning stores it."""
    rules = {}
    for key in MISSING_TEXTS:
        share = LabelShareRule()
        share.learn_constraints(category_column("s", {key: 5}), None)
        band = GroupedBandRule()
        band.learn_constraints(
            category_column("s", {key: 5}), numeric_column("t", [0.0, 1.0, 2.0]),
            bucket_frame(spark, [(key, 0.0)] * 5, source=True), None,
        )
        assert list(share.content["frequency_distribution"]) == [key] and list(band.content["ranges"]) == [key]
        rules[key] = {"label share": share, "grouped band": band}
    return rules


def read_back(rule):
    back = type(rule)()
    back.from_json(json.loads(json.dumps(rule.to_json())))
    return back


def with_number_keys(rule):
    # Keys of one number send the grouped band through its check key by key.
    rule.content["ranges"].update({"1": [], "1.0": []})
    return rule


MISSING_KEY_RULES = {
    "label share, learnt": lambda key, learnt: learnt[key]["label share"],
    "label share, read back": lambda key, learnt: read_back(learnt[key]["label share"]),
    "grouped band, learnt": lambda key, learnt: learnt[key]["grouped band"],
    "grouped band, read back": lambda key, learnt: read_back(learnt[key]["grouped band"]),
    "grouped band, read back, keys of one number": lambda key, learnt: with_number_keys(
        read_back(learnt[key]["grouped band"])
    ),
    "grouped spread": lambda key, learnt: rule_from(
        GroupedSpreadRule, "grouped_spread_rule", ["s", "t"], dict(SOURCE_TARGET, distribution={key: SPREAD})
    ),
    "pair": lambda key, learnt: rule_from(
        PairCooccurrenceRule, "pair_cooccurrence_rule", ["s", "t"],
        dict(SOURCE_TARGET, rare_combinations=[{"source_value": key, "target_values": [50.0]}]),
    ),
}
SERVICE_RULES = {"grouped spread", "pair"}


@pytest.mark.parametrize("key", MISSING_TEXTS)
@pytest.mark.parametrize(
    "rule_kind, dtype",
    [
        (rule_kind, dtype)
        for rule_kind in MISSING_KEY_RULES
        for dtype in SOURCE_CELLS
        # A service rule refuses a key that stands for no value on a column without texts.
        if rule_kind not in SERVICE_RULES or dtype in ("object", "string", "category")
    ],
)
def test_a_missing_value_matches_no_key_not_even_its_text(learnt, rule_kind, dtype, key):
    cells = SOURCE_CELLS[dtype]
    index = pd.RangeIndex(100, 100 + len(cells))
    source = pd.Series(cells, dtype=dtype, index=index)
    # Every target lies outside the bands and spreads, and makes the rare pair: each row of the key's
    # category is marked.
    payload = pd.DataFrame({"s": source, "t": 50.0, "scoring_id": range(len(cells))}, index=index)
    rule = MISSING_KEY_RULES[rule_kind](key, learnt)
    if rule_kind in SERVICE_RULES:
        result = payload[["scoring_id"]].copy()
        rule.check_violations(payload, result)
        marks = result[rule.id].eq(1).tolist() if rule.id in result else [False] * len(cells)
    else:
        result = pd.DataFrame({rule.id: False}, index=index)
        rule._check_violations(payload, result)
        marks = result[rule.id].tolist()
    of_key = [isinstance(cell, str) and cell == key for cell in cells]
    assert marks == ([not k for k in of_key] if rule_kind.startswith("label share") else of_key)
