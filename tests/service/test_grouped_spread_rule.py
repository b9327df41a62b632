"""The service grouped-spread rule: value distributions per category, learnt and checked."""
import json
import pickle
import re

import numpy as np
import pandas as pd
import pytest

import service.core.constraints.grouped_spread_rule as grouped_module
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.feature_rule import FeatureRule
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule

from .spread_utilities import LIMIT, Utilities, limit, marked, result_of


class TestGroupedLearning:
    def test_new_rule(self):
        rule = GroupedSpreadRule()
        assert isinstance(rule, FeatureRule)
        assert list(vars(rule))[-2:] == ["source_column", "target_column"]
        assert rule.name is ConstraintName.GROUPED_SPREAD_RULE and rule.kind is ConstraintKind.TWO_COLUMN
        doc = rule.to_json()
        assert doc["columns"] == [None, None] and doc["content"] == {}

    def test_learns_each_species_on_penguins(self, penguins):
        rule = GroupedSpreadRule()
        rule.learn_constraints(
            DataColumn.from_series(penguins["species"]), DataColumn.from_series(penguins["body_mass_g"]), penguins
        )
        assert rule.constraint_learned is True and rule.columns == ["species", "body_mass_g"]
        assert list(rule.content) == ["source_column", "target_column", "distribution"]
        assert list(rule.content["distribution"]) == ["Adelie", "Gentoo", "Chinstrap"]
        json.dumps(rule.to_json())  # JSON-ready

    def test_frequency_threshold_counts_every_row(self, monkeypatch):
        utils = Utilities(monkeypatch, grouped_module)
        # 1,000 rows (5 with nulls): threshold 20 rows.
        src = ["a"] * 20 + ["b"] * 19 + ["c"] * 956 + [None] * 5
        tgt = list(range(995)) + [1.0] * 5
        table = pd.DataFrame({"s": src, "t": tgt})
        rule = GroupedSpreadRule()
        rule.learn_constraints(DataColumn("s", table["s"].value_counts()), DataColumn("t"), table)
        assert list(rule.content["distribution"]) == ["c", "a"]  # the counts' order
        assert utils.fitted[1] == list(range(20))
        values, percentiles = utils.removed[1]
        assert list(percentiles) == list(np.percentile(range(20), [25, 50, 75]))

    @pytest.mark.parametrize("fit", [None, {}, 0, False], ids=["none", "empty mapping", "zero", "false"])
    def test_false_descriptors_are_not_kept(self, monkeypatch, fit):
        Utilities(monkeypatch, grouped_module, fit=fit)
        table = pd.DataFrame({"s": ["a"] * 10, "t": range(10)})
        rule = GroupedSpreadRule()
        rule.learn_constraints(DataColumn("s", table["s"].value_counts()), DataColumn("t"), table)
        assert rule.content == {"source_column": "s", "target_column": "t", "distribution": {}}
        assert rule.constraint_learned is False

    def test_category_without_target_values_gets_no_entry(self, monkeypatch):
        utils = Utilities(monkeypatch, grouped_module)
        table = pd.DataFrame({"s": ["a"] * 5 + ["b"] * 5, "t": [None] * 5 + list(range(5))})
        rule = GroupedSpreadRule()
        rule.learn_constraints(DataColumn("s", table["s"].value_counts()), DataColumn("t"), table)
        assert list(rule.content["distribution"]) == ["b"] and len(utils.fitted) == 1

    @pytest.mark.parametrize(
        "category, cells, fitted",
        [
            (1, [1, 1.0, True, "1", 2], [1, 2, 3]),
            (np.int64(2**53 + 1), [np.int64(2**53 + 1), np.int64(2**53), 2**53 + 1, 2**53], [1, 3]),
        ],
        ids=["1", "NumPy int past 2**53"],
    )
    def test_category_matches_by_equality_across_kinds(self, monkeypatch, category, cells, fitted):
        utils = Utilities(monkeypatch, grouped_module)
        table = pd.DataFrame({"s": pd.Series(cells, dtype=object), "t": range(1, len(cells) + 1)})
        rule = GroupedSpreadRule()
        counts = pd.Series([3], index=pd.Index([category], dtype=object))
        rule.learn_constraints(DataColumn("s", counts), DataColumn("t"), table)
        assert utils.fitted == [fitted]

    def test_empty_table(self, monkeypatch):
        utils = Utilities(monkeypatch, grouped_module)
        table = pd.DataFrame({"s": pd.Series([], dtype=object), "t": pd.Series([], dtype=float)})
        rule = GroupedSpreadRule()
        rule.learn_constraints(DataColumn("s", pd.Series({"a": 3})), DataColumn("t"), table)
        assert rule.content["distribution"] == {} and rule.constraint_learned is False and utils.fitted == []

    def test_a_target_value_that_is_no_number_is_refused_before_any_fit(self, monkeypatch):
        utils = Utilities(monkeypatch, grouped_module)
        # "c" is too rare to be learnt: its text is never read
        table = pd.DataFrame({"s": ["a"] * 60 + ["b"] * 40 + ["c"],
                              "t": [1.0] * 60 + [2.0] * 38 + [None, "Male"] + ["Female"]}, index=range(100, 201))
        rule = GroupedSpreadRule()
        # TypeError: the type the percentiles of texts raise
        with pytest.raises(TypeError) as raised:
            rule.learn_constraints(DataColumn("s", table["s"].value_counts()), DataColumn("t"), table)
        assert str(raised.value) == (
            "The training table's column 't' holds a value that is not a number: 'Male' in the row labelled 199. A "
            "spread rule learns the distribution of a column of numbers: learn it on a numeric column, or replace "
            "that value first.")
        assert utils.removed == [] and utils.fitted == [] and rule.constraint_learned is False
        assert rule.content == {"source_column": "s", "target_column": "t"}
        rule.learn_constraints(DataColumn("s", table["s"].value_counts()), DataColumn("t"), table.drop(index=199))
        assert list(rule.content["distribution"]) == ["a", "b"] and rule.constraint_learned is True

    def test_missing_column_raises_only_with_a_frequent_category(self):
        table = pd.DataFrame({"s": ["a"] * 3})
        rule = GroupedSpreadRule()
        rule.learn_constraints(DataColumn("s", pd.Series(dtype=int)), DataColumn("absent"), table)
        assert rule.content == {"source_column": "s", "target_column": "absent", "distribution": {}}
        with pytest.raises(KeyError):
            rule.learn_constraints(DataColumn("s", table["s"].value_counts()), DataColumn("absent"), table)
        assert rule.columns == ["s", "absent"]


def grouped_rule(distribution, source="s", target="t", through_json=True):
    doc = {
        "name": "grouped_spread_rule",
        "id": "g-1",
        "kind": "two_column",
        "columns": [source, target],
        "content": {"source_column": source, "target_column": target, "distribution": distribution},
    }
    if through_json:
        doc = json.loads(json.dumps(doc))
    rule = GroupedSpreadRule()
    rule.from_json(doc, columns={"ignored": 1})
    return rule


class TestGroupedCheck:
    def test_marks_outliers_per_category(self, monkeypatch):
        utils = Utilities(monkeypatch, grouped_module)
        rule = grouped_rule({"a": limit(10), "b": limit(100)})
        payload = pd.DataFrame({"s": ["a", "a", "b", "b", "c"], "t": [5, 50, 50, 500, 5000], "scoring_id": range(5)})
        result_df = result_of(payload)
        info = rule.check_violations(payload, result_df)
        assert list(info) == ["g-1"]
        assert info["g-1"]["code"] == "ZKVDD9004E" and info["g-1"]["parameters"] == ["s", "t"]
        assert info["g-1"]["message"] == (
            "For the s feature the value of t feature falls outside of the training data distribution."
        )
        assert marked(result_df, rule) == [1, 3]
        # every row of a stored category is tested, as a plain value, with that category's descriptor
        assert utils.tested == [(5, limit(10)), (50, limit(10)), (50, limit(100)), (500, limit(100))]
        assert all(type(v) is int for v, _ in utils.tested)

    def test_an_empty_or_missing_distribution_checks_nothing(self):
        rule = grouped_rule({})
        payload = pd.DataFrame({"s": ["a"], "t": [1], "scoring_id": [1]})
        result_df = result_of(payload)
        assert rule.check_violations(payload, result_df) == {} and list(result_df) == ["scoring_id"]
        del rule.content["distribution"]
        assert rule.check_violations(payload, result_df) == {} and list(result_df) == ["scoring_id"]
        rule.content = None
        with pytest.raises(KeyError, match=r"grouped spread rule .*g-1.* no content key .*distribution"):
            rule.check_violations(payload, result_df)
        assert list(result_df) == ["scoring_id"]

    def test_no_outlier_leaves_result_unchanged(self, monkeypatch):
        Utilities(monkeypatch, grouped_module)
        rule = grouped_rule({"a": LIMIT, "z": LIMIT})
        payload = pd.DataFrame({"s": ["a", "b"], "t": [1, 1000], "scoring_id": [1, 2]})
        result_df = result_of(payload)
        assert rule.check_violations(payload, result_df) == {} and list(result_df) == ["scoring_id"]

    @pytest.mark.parametrize(
        "keys, column, selected",
        [
            ([3], pd.Series([3, 4, 3]), [0, 2]),
            ([3], pd.Series([3.0, 3.5, 3.0]), [0, 2]),
            ([3], pd.Series(["3", 3, "3.0"], dtype=object), [0, 1]),
            ([3], pd.Series([3, 4, 3], dtype=np.uint8), [0, 2]),
            ([float("nan"), 1.0], pd.Series([1.0, 2.0, 1.0]), [0, 2]),
            ([-1], pd.Series([255, 1, 255], dtype=np.uint8), []),
            ([1.5], pd.Series([1, 2, 1]), []),
            ([2], pd.Series([True, False, True]), []),
            ([float("nan")], pd.Series([1.0, 2.0, 1.0]), []),
            # "inf" is str(float("inf")), as "1.0" is str(1.0); "+1", "01" and "1.50" are no number's str()
            (["inf"], pd.Series([float("inf"), 1.0, float("inf")]), [0, 2]),
            (["inf"], pd.Series(["inf", float("inf"), "Infinity"], dtype=object), [0, 1]),
            (["inf"], pd.Series([1, 2, 1]), []),
            (["+1"], pd.Series(["+1", 1, "1"], dtype=object), [0]),
            (["01"], pd.Series(["01", 1, "1"], dtype=object), [0]),
            (["1.50"], pd.Series(["1.50", 1.5, "1.5"], dtype=object), [0]),
        ],
        ids=[
            "int64 column", "float column", "object column", "uint8 column", "NaN beside 1.0 / float64",
            "-1 / uint8", "1.5 / int64", "2 / bool", "NaN / float64", "inf / float64", "inf / object",
            "inf / int64", "+1 / object", "01 / object", "1.50 / object",
        ],
    )
    def test_text_keys_match_their_text_and_their_number(self, monkeypatch, keys, column, selected):
        # A key whose value no cell of the column can hold matches nothing, without an error.
        utils = Utilities(monkeypatch, grouped_module)
        rule = grouped_rule({k: LIMIT for k in keys})
        assert all(isinstance(k, str) for k in rule.content["distribution"])
        payload = pd.DataFrame({"s": column, "t": [1000] * 3, "scoring_id": range(3)})
        result_df = result_of(payload)
        rule.check_violations(payload, result_df)
        assert marked(result_df, rule) == selected
        assert all(d == LIMIT for _, d in utils.tested)

    @pytest.mark.parametrize(
        "column",
        [
            pd.Series([3, 4]),
            pd.Series([3.0, 4.0]),
            pd.Series([3, 4], dtype="Int64"),
            pd.Series([True, False]),
            pd.Series([True, False], dtype="boolean"),
            pd.Series([3, 4], dtype="category"),
            pd.Series([3, 4], dtype=np.uint8),
            pd.Series([3, 4], dtype=np.uint16),
            pd.Series([3, 4], dtype=np.uint32),
            pd.Series([3, 4], dtype=np.uint64),
        ],
        ids=[
            "int64", "float64", "nullable Int64", "bool", "nullable boolean", "category of ints", "uint8",
            "uint16", "uint32", "uint64",
        ],
    )
    @pytest.mark.parametrize("bad", ["three", "nan", "+1", "01", "1.50"])
    def test_key_no_value_of_a_number_column_can_equal_raises_after_earlier_keys_are_marked(
        self, monkeypatch, column, bad
    ):
        # "nan" is no text JSON writes for a number (it writes "NaN"), so it stands for no value; nor do
        # "+1", "01" and "1.50", which are no number's str().
        Utilities(monkeypatch, grouped_module)
        rule = grouped_rule({"3": LIMIT, "true": LIMIT, bad: LIMIT, "4": LIMIT})
        payload = pd.DataFrame({"s": column, "t": [1000, 1000], "scoring_id": [1, 2]})
        result_df = result_of(payload)
        stores = rf"^The category '{re.escape(bad)}' that the rule stores for source column 's' "
        with pytest.raises(ValueError, match=stores):
            rule.check_violations(payload, result_df)
        assert marked(result_df, rule) == [1]

    @pytest.mark.parametrize(
        "column",
        [pd.Series(["three", 4], dtype=object), pd.Series(["three", "4"], dtype="string"),
         pd.Series(["three", "4"], dtype="category")],
        ids=["object", "string", "category of texts"],
    )
    def test_any_key_may_meet_a_column_of_texts(self, monkeypatch, column):
        Utilities(monkeypatch, grouped_module)
        rule = grouped_rule({"three": LIMIT, "4": LIMIT})
        payload = pd.DataFrame({"s": column, "t": [1000, 1000], "scoring_id": [1, 2]})
        result_df = result_of(payload)
        rule.check_violations(payload, result_df)
        assert marked(result_df, rule) == [1, 2]

    def test_repeated_index_labels_lose_no_marks(self, monkeypatch):
        Utilities(monkeypatch, grouped_module)
        rule = grouped_rule({"a": LIMIT})
        payload = pd.DataFrame({"s": ["a", "a", "a"], "t": [1, 1000, 5], "scoring_id": [1, 2, 3]}, index=[0, 0, 1])
        result_df = result_of(payload)
        assert rule.check_violations(payload, result_df) != {}
        assert marked(result_df, rule) == [2]

    def test_missing_scoring_id_raises_when_marking(self, monkeypatch):
        Utilities(monkeypatch, grouped_module)
        rule = grouped_rule({"a": LIMIT})
        payload = pd.DataFrame({"s": ["a"], "t": [1]})
        assert rule.check_violations(payload, pd.DataFrame()) == {}
        with pytest.raises(KeyError):
            rule.check_violations(payload.assign(t=1000), pd.DataFrame())
        with pytest.raises(KeyError):
            rule.check_violations(payload.assign(t=1000, scoring_id=1), pd.DataFrame({"x": [1]}))

    def test_learnt_rule_round_trips_and_marks_the_same(self, penguins):
        rule = GroupedSpreadRule()
        rule.learn_constraints(
            DataColumn.from_series(penguins["species"]), DataColumn.from_series(penguins["body_mass_g"]), penguins
        )
        back = grouped_rule(rule.content["distribution"], "species", "body_mass_g")
        back.id = rule.id
        assert (back.source_column, back.target_column, back.constraint_learned) == ("species", "body_mass_g", True)
        payload = penguins.assign(scoring_id=range(len(penguins)))
        payload.loc[[3, 10], "body_mass_g"] = [20000.0, 10.0]  # row 3 has no mass: now it has an outlier
        a, b = result_of(payload), result_of(payload)
        info = rule.check_violations(payload, a)
        assert info == back.check_violations(payload, b) and list(info) == [rule.id]
        pd.testing.assert_frame_equal(a, b)
        assert {3, 10} <= set(marked(a, rule))

    @pytest.mark.parametrize(
        "training, column, outliers",
        [
            ([True, False], pd.Series([True, True, False, False]), [0, 2]),
            ([True, False], pd.Series([True, True, False, False], dtype="boolean"), [0, 2]),
            ([True, False], pd.Series([True, True, False, False], dtype=object), [0, 2]),
            ([True, False], pd.Series([np.True_, np.True_, np.False_, np.False_], dtype=object), [0, 2]),
            ([True, False], pd.Series([True, True, False, False], dtype="category"), [0, 2]),
            ([True, False], pd.Series([1, 1, 0, 0]), [0, 2]),
            ([True, False], pd.Series([1, 1, 0, 0], dtype="Int64"), [0, 2]),
            ([True, False], pd.Series([1.0, 1.0, 0.0, 0.0]), [0, 2]),
            ([1, 2], pd.Series([1, 1, 2, 2]), [0, 2]),
            ([1, 2], pd.Series([1.0, 1.0, 2.0, 2.0]), [0, 2]),
            ([1, 2], pd.Series([1, 1, 2, 2], dtype=np.uint8), [0, 2]),
            ([1, 2], pd.Series([1, 1, 2, 2], dtype="Int64"), [0, 2]),
            ([1, 2], pd.Series([1.0, 1.0, 2.0, 2.0], dtype="Float64"), [0, 2]),
            ([1, 2], pd.Series([1, 1, 2, 2], dtype=object), [0, 2]),
            ([1, 2], pd.Series([np.int64(1), np.int64(1), np.int32(2), np.int32(2)], dtype=object), [0, 2]),
            ([1, 2], pd.Series([1, 1, 2, 2], dtype="category"), [0, 2]),
            ([1, 2], pd.Series([True, True, False, False]), [0]),
            ([1, 2], pd.Series([1 + 1j, 1, 1, 2], dtype=complex), [2]),
            ([2**53 + 1, 5], pd.Series([2.0**53, 2.0**53, 5.0, 5.0]), [2]),
            ([2**53 + 1, 5], pd.Series([2**53 + 1, 2**53 + 1, 2**53, 2**53]), [0]),
            ([2**53 + 1, 5], pd.Series([np.int64(2**53 + 1)] * 2 + [np.int64(2**53)] * 2, dtype=object), [0]),
            ([2**63 + 1, 5], pd.Series([2**63 + 1, 2**63 + 1, 2**63, 2**63], dtype=np.uint64), [0]),
            ([1.5, 2.0], pd.Series([1.5, 1.5, 2.0, 2.0]), [0, 2]),
            ([1.5, 2.0], pd.Series([1.5, 1.5, 2.0, 2.0], dtype=np.float32), [0, 2]),
            ([1.5, 2.0], pd.Series([1.5, 1.5, 2, 2], dtype=object), [0, 2]),
            ([1.5, 2.0], pd.Series([1, 1, 2, 2]), [2]),
            ([float("-inf"), 2.0], pd.Series([float("-inf"), float("-inf"), 2.0, 2.0]), [0, 2]),
            ([float("inf"), 2.0], pd.Series([float("inf"), float("inf"), 2.0, 2.0]), [0, 2]),
            ([float("inf"), 2.0], pd.Series([1, 1, 2, 2]), [2]),
            (["a", "b"], pd.Series(["a", "a", "b", "b"], dtype=object), [0, 2]),
            (["a", "b"], pd.Series(["a", "a", "b", "b"], dtype="category"), [0, 2]),
            (["a", "b"], pd.Series(["a", "a", "b", "b"], dtype="string"), [0, 2]),
            (["Oslo", 2.5], pd.Series(["Oslo", "Oslo", 2.5, 2.5], dtype=object), [0, 2]),
        ],
        ids=[
            "truth values / bool", "truth values / nullable boolean", "truth values / object of bools",
            "truth values / object of NumPy bools", "truth values / category", "truth values / 0 and 1",
            "truth values / nullable 0 and 1", "truth values / 0.0 and 1.0",
            "integers / int64", "integers / float64", "integers / uint8", "integers / nullable Int64",
            "integers / nullable Float64", "integers / object of ints", "integers / object of NumPy ints",
            "integers / category of ints", "integers / truth values (True == 1)",
            "integers / complex (1 == 1+0j, not 1+1j)", "integers / float64 (2**53 + 1 equals no real)",
            "integers / int64 past 2**53", "integers / object of NumPy ints past 2**53", "integers / uint64 past 2**63",
            "reals / float64", "reals / float32", "reals / object of numbers", "reals / int64 (1.5 equals no int)",
            "reals / -inf", "reals / inf", "reals / int64 (inf equals no int)",
            "texts / object", "texts / category", "texts / string", "texts beside numbers / object",
        ],
    )
    @pytest.mark.parametrize("numpy_keys", [False, True], ids=["plain keys", "NumPy keys"])
    def test_stored_rule_marks_what_the_learnt_rule_marks(self, monkeypatch, training, column, outliers, numpy_keys):
        # JSON writes every category key as text ("true", "1", "1.5"); read back, each key must still
        # select the payload cells that the learnt key selected, whatever the payload column's dtype. A
        # learnt key selects the cells == to it, also in a column of another kind, and a NumPy key (a
        # rule's mapping built with NumPy) those of the plain value it holds: an integer by its exact value.
        Utilities(monkeypatch, grouped_module)
        table = pd.DataFrame({"s": pd.Series(training * 10, dtype=object), "t": [1.0] * 20})
        table["s"] = table["s"].infer_objects()
        learnt = GroupedSpreadRule()
        learnt.learn_constraints(DataColumn("s", table["s"].value_counts()), DataColumn("t"), table)
        stored = grouped_rule(learnt.content["distribution"])
        stored.id = learnt.id
        if numpy_keys:
            learnt.content["distribution"] = {np.array(k)[()]: d for k, d in learnt.content["distribution"].items()}
            assert all(isinstance(k, np.generic) for k in learnt.content["distribution"])
        assert all(isinstance(k, str) for k in stored.content["distribution"])
        payload = pd.DataFrame({"s": column, "t": [1000.0, 1.0, 1000.0, 1.0], "scoring_id": range(4)})
        by_learnt, by_stored = result_of(payload), result_of(payload)
        info = learnt.check_violations(payload, by_learnt)
        assert stored.check_violations(payload, by_stored) == info
        assert marked(by_learnt, learnt) == marked(by_stored, stored) == outliers

    def test_from_json_without_names(self):
        rule = GroupedSpreadRule()
        rule.from_json({"id": "x", "kind": "two_column", "columns": ["s", "t"], "content": {}})
        assert rule.source_column is None and rule.constraint_learned is True
        assert rule.check_violations(pd.DataFrame({"s": [1], "t": [2]}), pd.DataFrame()) == {}

    def test_pickles_as_a_plain_class(self, penguins):
        rule = GroupedSpreadRule()
        rule.learn_constraints(DataColumn.from_series(penguins["island"]), DataColumn("bill_length_mm"), penguins)
        back = pickle.loads(pickle.dumps(rule))
        assert type(back) is GroupedSpreadRule and vars(back) == vars(rule)
