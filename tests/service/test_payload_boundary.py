"""The service rules at the native boundary: a payload, result table or restored rule whose column
selection is not exactly one column raises a clear error before any row is marked, instead of reading
past a buffer or checking only one copy of a name."""
import numpy as np
import pandas as pd
import pytest

import service.core.constraints.grouped_spread_rule as grouped_module
import service.core.constraints.value_spread_rule as value_module
from service.core.constraints.column import DataColumn
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from service.core.constraints.value_spread_rule import ValueSpreadRule

from .spread_utilities import LIMIT, Utilities, result_of


def duplicated(table, name, values):
    """The table with a second column named `name` holding `values`, placed last."""
    extra = pd.DataFrame({name: values}, index=table.index)
    return pd.concat([table, extra], axis=1)


def value_rule(monkeypatch):
    Utilities(monkeypatch, value_module)
    table = pd.DataFrame({"x": np.arange(50.0)})
    rule = ValueSpreadRule()
    rule.learn_constraints(DataColumn("x", percentiles=[10, 25, 40]), table)
    return rule


def grouped_rule(monkeypatch):
    Utilities(monkeypatch, grouped_module)
    table = pd.DataFrame({"s": ["a", "b"] * 25, "t": np.arange(50.0)})
    rule = GroupedSpreadRule()
    rule.learn_constraints(DataColumn("s", table["s"].value_counts()), DataColumn("t"), table)
    return rule


@pytest.fixture(scope="module")
def pair_rule():
    rows = 1000
    # (q, x) is expected 10 times and never occurs: a rare pair.
    table = pd.DataFrame({"a": ["p"] * 500 + ["q"] * 500, "b": ["x"] * 200 + ["y"] * 800})
    rule = PairCooccurrenceRule()
    rule.learn_constraints(DataColumn("a", table["a"].value_counts()), DataColumn("b", table["b"].value_counts()), table)
    assert rule.constraint_learned and len(table) == rows
    return rule


class TestOneColumnPerName:
    @pytest.mark.parametrize("rows", [5, 20_000], ids=["few rows", "many rows"])
    def test_value_spread_on_a_payload_holding_its_column_twice(self, monkeypatch, rows):
        rule = value_rule(monkeypatch)
        payload = duplicated(pd.DataFrame({"x": np.full(rows, 500.0), "scoring_id": range(rows)}), "x", np.zeros(rows))
        result = result_of(payload)
        with pytest.raises(ValueError, match=r"^The payload has 2 columns named 'x', which value spread rule '[-0-9a-f]+' \(value_spread_rule\) reads; "
                                             r"rename or drop all but one of them\.$"):
            rule.check_violations(payload, result)
        assert list(result.columns) == ["scoring_id"]  # nothing marked, no column added

    @pytest.mark.parametrize("copy", ["first", "second"])
    def test_grouped_spread_on_a_payload_holding_its_target_twice(self, monkeypatch, copy):
        rule = grouped_rule(monkeypatch)
        rows = 40
        normal, outlying = np.zeros(rows), np.full(rows, 1000.0)
        base = pd.DataFrame({"s": ["a", "b"] * (rows // 2), "t": normal if copy == "second" else outlying})
        payload = duplicated(base, "t", outlying if copy == "second" else normal).assign(scoring_id=range(rows))
        result = result_of(payload)
        with pytest.raises(ValueError, match="The payload has 2 columns named 't'"):
            rule.check_violations(payload, result)
        assert list(result.columns) == ["scoring_id"]

    def test_grouped_spread_on_a_payload_holding_its_source_twice(self, monkeypatch):
        rule = grouped_rule(monkeypatch)
        payload = duplicated(pd.DataFrame({"s": ["a"] * 4, "t": [1000.0] * 4}), "s", ["b"] * 4).assign(scoring_id=range(4))
        with pytest.raises(ValueError, match="The payload has 2 columns named 's'"):
            rule.check_violations(payload, result_of(payload))

    @pytest.mark.parametrize("name", ["a", "b", "scoring_id"])
    def test_pair_rule_on_a_payload_holding_a_column_twice(self, pair_rule, name):
        payload = pd.DataFrame({"a": ["p", "q"], "b": ["y", "x"], "scoring_id": [1, 2]})
        payload = duplicated(payload, name, payload[name].tolist())
        result = pd.DataFrame({"scoring_id": [1, 2]})
        with pytest.raises(ValueError, match=f"The payload has 2 columns named '{name}'"):
            pair_rule.check_violations(payload, result)
        assert list(result.columns) == ["scoring_id"]

    def test_pair_rule_still_marks_a_plain_payload(self, pair_rule):
        payload = pd.DataFrame({"a": ["p", "q"], "b": ["y", "x"], "scoring_id": [1, 2]})
        result = pd.DataFrame({"scoring_id": [1, 2]})
        assert pair_rule.check_violations(payload, result)
        assert result[pair_rule.id].fillna(0).tolist() == [0, 1]

    @pytest.mark.parametrize("make_rule", [value_rule, grouped_rule])
    def test_result_table_holding_its_id_column_twice(self, monkeypatch, make_rule):
        rule = make_rule(monkeypatch)
        payload = pd.DataFrame({"x": [1000.0], "s": ["a"], "t": [1000.0], "scoring_id": [7]})
        result = pd.concat([result_of(payload), result_of(payload)], axis=1)
        with pytest.raises(ValueError, match="^The result table has 2 columns named 'scoring_id'"):
            rule.check_violations(payload, result)

    def test_a_rule_id_equal_to_a_payload_column_is_written_as_given(self, monkeypatch):
        rule = value_rule(monkeypatch)
        rule.id = "x"
        payload = pd.DataFrame({"x": [1.0, 1000.0], "scoring_id": [1, 2]})
        result = payload.copy()
        rule.check_violations(payload, result)
        assert result["x"].tolist() == [1.0, 1]


class TestResultTableOfNoRows:
    """Read only once a row is to be marked: then a result table of no rows is refused naming both indexes."""

    PAYLOADS = {
        "value spread": pd.DataFrame({"x": [1000.0, 1.0], "scoring_id": [7, 8]}),
        "grouped spread": pd.DataFrame({"s": ["a", "b"], "t": [1000.0, 1.0], "scoring_id": [7, 8]}),
        "pair cooccurrence": pd.DataFrame({"a": ["q", "p"], "b": ["x", "y"], "scoring_id": [7, 8]}),
    }
    RESULTS = [
        (pd.DataFrame({"scoring_id": pd.Series([], dtype="int64")}), "RangeIndex(start=0, stop=0, step=1)"),
        (pd.DataFrame(columns=["scoring_id"]), "Index([], dtype='object')"),
    ]

    @staticmethod
    def rule(kind, monkeypatch, pair_rule):
        return {"value spread": value_rule, "grouped spread": grouped_rule}[kind](monkeypatch) if kind != (
            "pair cooccurrence") else pair_rule

    @pytest.mark.parametrize("kind", list(PAYLOADS))
    @pytest.mark.parametrize("result, shown", RESULTS, ids=["typed", "untyped"])
    def test_is_refused_naming_both_indexes_before_any_mark(self, monkeypatch, pair_rule, kind, result, shown):
        rule = self.rule(kind, monkeypatch, pair_rule)
        payload, result = self.PAYLOADS[kind], result.copy()
        with pytest.raises(ValueError) as err:
            rule.check_violations(payload, result)
        label = kind.replace(" ", "_")
        assert str(err.value) == (
            f"The result table has no rows: the result table has {shown}, the payload {payload.index!r}. The "
            f"{kind} rule '{rule.id}' ({label}_rule) marks each violating payload row in the result row of the same "
            "\"scoring_id\"; make the result table from the payload's rows, as payload[[\"scoring_id\"]].copy()."
        )
        assert list(result.columns) == ["scoring_id"] and len(result) == 0

    @pytest.mark.parametrize("kind", list(PAYLOADS))
    @pytest.mark.parametrize("drop", ["violating row", "rule value of the violating row"])
    def test_is_not_read_when_no_row_is_to_be_marked(self, monkeypatch, pair_rule, kind, drop):
        rule = self.rule(kind, monkeypatch, pair_rule)
        payload = self.PAYLOADS[kind].copy()
        if drop == "violating row":
            payload = payload.iloc[1:]
        else:
            payload.iloc[0, 0] = None
        result = self.RESULTS[0][0].copy()
        assert rule.check_violations(payload, result) == {}
        assert list(result.columns) == ["scoring_id"] and len(result) == 0


class TestRestoredColumnNames:
    @pytest.mark.parametrize("bad", [["t", "s"], ["t"], [], {"t": 1}], ids=["two", "one-in-list", "empty", "mapping"])
    @pytest.mark.parametrize("key", ["source_column", "target_column"])
    def test_a_name_that_is_no_single_label_is_refused_at_the_check(self, monkeypatch, bad, key):
        # A stored document with such a name is refused by from_json; a name set in memory, by the check.
        rule = GroupedSpreadRule()
        rule.from_json(grouped_rule(monkeypatch).to_json())
        setattr(rule, key, bad)
        payload = pd.DataFrame({"s": ["a", "b"], "t": [1000.0, 1000.0], "scoring_id": [1, 2]})
        result = result_of(payload)
        with pytest.raises(TypeError, match=r"^A column name of the payload must be a single label, got (list|dict): "):
            rule.check_violations(payload, result)
        assert list(result.columns) == ["scoring_id"]

    def test_a_document_without_optional_content_still_loads_and_checks(self, monkeypatch):
        Utilities(monkeypatch, grouped_module, fit=LIMIT)
        rule = GroupedSpreadRule()
        rule.from_json({"id": "r", "kind": "two_column", "columns": ["s", "t"], "content": {}})
        payload = pd.DataFrame({"s": ["a"], "t": [1.0], "scoring_id": [1]})
        assert rule.check_violations(payload, result_of(payload)) == {}
