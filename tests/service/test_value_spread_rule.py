"""The service value-spread rule: the value distribution of one column, learnt and checked."""
import json

import pandas as pd
import pytest

import service.core.constraints.value_spread_rule as value_module
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.feature_rule import FeatureRule
from service.core.constraints.value_spread_rule import ValueSpreadRule

from .spread_utilities import LIMIT, Utilities, limit, marked, result_of


class TestValueLearning:
    def test_new_rule(self):
        rule = ValueSpreadRule()
        assert isinstance(rule, FeatureRule)
        assert list(vars(rule)) == ["name", "id", "kind", "columns", "content", "constraint_learned", "distribution"]
        assert rule.name is ConstraintName.VALUE_SPREAD_RULE and rule.kind is ConstraintKind.SINGLE_COLUMN
        assert rule.distribution == {} and rule.to_json()["columns"] == [] and rule.to_json()["content"] == {}

    def test_learns_on_penguins(self, penguins):
        rule = ValueSpreadRule()
        rule.learn_constraints(DataColumn.from_series(penguins["flipper_length_mm"]), penguins)
        assert rule.constraint_learned is True and rule.columns == ["flipper_length_mm"]
        assert rule.content == {"distribution": rule.distribution} and rule.distribution

    def test_percentiles_are_passed_unchanged(self, monkeypatch):
        utils = Utilities(monkeypatch, value_module)
        marker = object()
        table = pd.DataFrame({"v": [1.0, None, 3.0]})
        ValueSpreadRule().learn_constraints(DataColumn("v", percentiles=marker), table)
        values, percentiles = utils.removed[0]
        assert percentiles is marker and values.tolist() == [1.0, 3.0]

    def test_column_without_values(self, monkeypatch):
        utils = Utilities(monkeypatch, value_module)
        rule = ValueSpreadRule()
        rule.learn_constraints(DataColumn("v"), pd.DataFrame({"v": [None, None]}))
        assert rule.columns == ["v"] and rule.distribution == {} and rule.content == {}
        assert rule.constraint_learned is False and utils.fitted == []

    @pytest.mark.parametrize("fit, learnt", [(None, False), ({}, True), (LIMIT, True)],
                             ids=["no fit", "empty fit", "fitted limit"])
    def test_only_null_means_no_fit(self, monkeypatch, fit, learnt):
        Utilities(monkeypatch, value_module, fit=fit)
        rule = ValueSpreadRule()
        rule.learn_constraints(DataColumn("v"), pd.DataFrame({"v": [1, 2, 3]}))
        assert rule.distribution == fit and rule.constraint_learned is learnt
        assert rule.content == ({"distribution": fit} if learnt else {})

    def test_second_run_without_fit_keeps_the_earlier_content(self, monkeypatch):
        utils = Utilities(monkeypatch, value_module)
        rule = ValueSpreadRule()
        rule.learn_constraints(DataColumn("v"), pd.DataFrame({"v": [1, 2, 3]}))
        utils.fit = None
        rule.learn_constraints(DataColumn("w"), pd.DataFrame({"w": [1, 2, 3]}))
        assert rule.columns == ["w"] and rule.distribution is None
        assert rule.content == {"distribution": LIMIT} and rule.constraint_learned is True

    @pytest.mark.parametrize("values, shown, row", [
        (["Male", "Female", None, "Male"], "'Male'", 10),
        ([1.5, None, "2", b"abc"], "b'abc'", 13),
        (pd.array([None, "2.5", "Female", "1"], dtype="string"), "'Female'", 12),
        (pd.Categorical([None, "Male", "Female", "Male"]), "'Male'", 11),
    ], ids=["texts", "bytes beside numbers", "pandas text dtype", "categories of texts"])
    def test_a_value_that_is_no_number_is_refused_naming_the_column(self, values, shown, row):
        rule = ValueSpreadRule()
        with pytest.raises(ValueError) as raised:
            rule.learn_constraints(DataColumn("sex"), pd.DataFrame({"sex": values}, index=[10, 11, 12, 13]))
        assert str(raised.value) == (
            f"The training table's column 'sex' holds a value that is not a number: {shown} in the row labelled {row}. "
            "A spread rule learns the distribution of a column of numbers: learn it on a numeric column, or replace "
            "that value first.")
        assert rule.columns == ["sex"] and rule.distribution == {} and rule.content == {}
        assert rule.constraint_learned is False

    def test_numbers_held_as_texts_are_left_to_the_utilities(self):
        rule = ValueSpreadRule()
        rule.learn_constraints(DataColumn("v"), pd.DataFrame({"v": ["1.5", "2", None, "3.25", " 4 ", "nan"]}))
        assert rule.constraint_learned is True and rule.content["distribution"]["upper"] >= 4.0

    def test_errors_of_the_utilities_leave_the_rule(self, monkeypatch):
        def broken(values):
            raise RuntimeError("fit failed")

        monkeypatch.setattr(value_module, "get_best_distribution", broken)
        rule = ValueSpreadRule()
        with pytest.raises(RuntimeError):
            rule.learn_constraints(DataColumn("v", percentiles=[1, 2, 3]), pd.DataFrame({"v": [1, 2, 3]}))
        assert rule.distribution == {} and rule.content == {} and rule.columns == ["v"]


def value_rule(content, columns=("age",)):
    rule = ValueSpreadRule()
    rule.from_json({"id": "v-1", "kind": "single_column", "columns": list(columns), "content": content})
    return rule


class TestValueCheck:
    def test_marks_outliers(self, monkeypatch):
        utils = Utilities(monkeypatch, value_module)
        rule = value_rule({"distribution": LIMIT})
        payload = pd.DataFrame({"age": [1, 500, None, 7, 900], "scoring_id": list("abcde")})
        result_df = result_of(payload)
        assert rule.check_violations(payload, result_df) == {
            "v-1": {
                "name": "value_spread_rule",
                "code": "ZKVDD9002E",
                "parameters": ["age"],
                "columns": ["age"],
                "message": "The age feature value falls outside of the training data distribution.",
            }
        }
        assert marked(result_df, rule) == ["b", "e"]
        assert [v for v, _ in utils.tested] == [1.0, 500.0, 7.0, 900.0]  # null rows are never tested

    def test_no_outlier(self, monkeypatch):
        Utilities(monkeypatch, value_module)
        payload = pd.DataFrame({"age": [1, 2], "scoring_id": [1, 2]})
        result_df = result_of(payload)
        assert value_rule({"distribution": LIMIT}).check_violations(payload, result_df) == {}
        assert list(result_df) == ["scoring_id"]

    def test_repeated_index_labels_lose_no_marks(self, monkeypatch):
        Utilities(monkeypatch, value_module)
        rule = value_rule({"distribution": LIMIT})
        payload = pd.DataFrame({"age": [1, 500, 2, 600], "scoring_id": [1, 2, 3, 4]}, index=[0, 0, 1, 1])
        result_df = result_of(payload)
        assert rule.check_violations(payload, result_df) != {}
        assert marked(result_df, rule) == [2, 4]

    def test_restored_unlearnt_rule_checks_nothing(self, monkeypatch):
        seen = []
        monkeypatch.setattr(value_module, "is_distribution_outlier", lambda v, d: seen.append(d) or False)
        rule = value_rule({})
        assert rule.distribution is None and rule.constraint_learned is True
        assert rule.check_violations(pd.DataFrame({"age": [1, 2], "scoring_id": [1, 2]}), pd.DataFrame()) == {}
        assert seen == []

    def test_descriptor_is_looked_up_for_every_value(self, monkeypatch):
        rule = value_rule({"distribution": limit(100)})

        def swap(value, descriptor):
            rule.content["distribution"] = limit(0)
            return value > descriptor["upper"]

        monkeypatch.setattr(value_module, "is_distribution_outlier", swap)
        payload = pd.DataFrame({"age": [50, 50], "scoring_id": [1, 2]})
        result_df = result_of(payload)
        rule.check_violations(payload, result_df)
        assert marked(result_df, rule) == [2]

    def test_rule_that_learnt_nothing_checks_nothing(self):
        rule = ValueSpreadRule()
        rule.learn_constraints(DataColumn("age"), pd.DataFrame({"age": [None, None]}))
        assert rule.columns == ["age"] and rule.content == {}
        assert rule.check_violations(pd.DataFrame({"age": [1], "scoring_id": [1]}), pd.DataFrame()) == {}

    def test_missing_scoring_id_raises_when_marking(self, monkeypatch):
        Utilities(monkeypatch, value_module)
        rule = value_rule({"distribution": LIMIT})
        assert rule.check_violations(pd.DataFrame({"age": [1]}), pd.DataFrame()) == {}
        with pytest.raises(KeyError):
            rule.check_violations(pd.DataFrame({"age": [1000]}), pd.DataFrame())

    def test_real_distribution_round_trip(self, penguins):
        rule = ValueSpreadRule()
        rule.learn_constraints(DataColumn.from_series(penguins["body_mass_g"]), penguins)
        back = ValueSpreadRule()
        back.from_json(json.loads(json.dumps(rule.to_json())))
        assert back.distribution == rule.distribution and back.id == rule.id
        payload = penguins.assign(scoring_id=range(len(penguins)))
        payload.loc[[0, 5], "body_mass_g"] = [1.0, 1e6]
        a, b = result_of(payload), result_of(payload)
        assert rule.check_violations(payload, a) == back.check_violations(payload, b) != {}
        pd.testing.assert_frame_equal(a, b)
        assert {0, 5} <= set(marked(a, rule))
