"""ProxyFairnessOps: fairness configuration checks, look-ups and range texts."""
import copy
import math

import numpy as np
import pytest

from service.runtime.indirect_bias.utils.proxy_fairness_ops import ProxyFairnessOps as Ops

PROXIES = [{"feature": "zip", "correlation_value": 0.6}, {"feature": "city", "correlation_value": 0.3}]


def group_mapping(groups, names=("zip", "city")):
    return [{"feature_value": g, "correlations": [{"feature": n, "values": []} for n in names]} for g in groups]


def details(feature, **extra):
    return {"feature": feature, "majority": ["m"], "minority": ["f"]} | extra


def valid_details(feature="sex"):
    return details(feature, correlated_attributes=PROXIES, correlated_majority=group_mapping(["m"]),
                   correlated_minority=group_mapping(["f"]))


def subscription(*fields):
    return {"entity": {"asset_properties": {"output_data_schema": {"fields": list(fields)}}}}


def meta(name):
    return {"name": name, "metadata": {"modeling_role": "meta-field"}}


class TestProcessIndirectBias:
    @pytest.mark.parametrize(
        "flag", [True, "TRUE", "true", "True"], ids=["truth value", "upper-case text", "lower-case text", "title text"]
    )
    def test_flag_forces_processing_and_writes_nothing(self, flag):
        config = {"parameters": {"features": [details("sex")], "process_indirect_bias": flag}}
        before = copy.deepcopy(config)
        assert Ops.process_indirect_bias(config, {}) is True
        assert config == before

    @pytest.mark.parametrize(
        "flag", [False, "false", 1, " true", None], ids=["false", "false text", "number one", "padded text", "none"]
    )
    def test_other_flags_do_not_force(self, flag):
        config = {"parameters": {"features": [valid_details()], "process_indirect_bias": flag}}
        assert Ops.process_indirect_bias(config, subscription(meta("sex"))) is False

    def test_records_protected_and_stops_at_first_without_valid_information(self):
        config = {"parameters": {"features": [details("sex"), valid_details("age"), {"feature": "zip"}]}}
        assert Ops.process_indirect_bias(config, subscription(meta("sex"), meta("age"), {"name": "zip"})) is True
        params = config["parameters"]
        assert params["protected_attributes"] == ["sex", "age"]
        assert params["features"][0]["is_protected_attribute"] is True
        assert "is_protected_attribute" not in params["features"][1]

    def test_valid_information_everywhere_answers_false(self):
        config = {"parameters": {"features": [valid_details("sex"), details("age", correlated_attributes=[])]}}
        assert Ops.process_indirect_bias(config, subscription(meta("sex"), meta("age"))) is False
        assert all(f["is_protected_attribute"] for f in config["parameters"]["features"])

    def test_no_marked_field_keeps_earlier_record(self):
        config = {"parameters": {"features": [details("sex")], "protected_attributes": ["old"]}}
        assert Ops.process_indirect_bias(config, subscription({"name": "sex"})) is False
        assert config["parameters"]["protected_attributes"] == ["old"]


class TestProtectedAttributes:
    def test_first_schema_field_of_a_name_decides(self):
        features = {"features": [{"feature": "a"}, {"feature": "b"}, {"feature": "c"}, {"feature": "a"}]}
        fields = subscription({"name": "a", "metadata": {}}, meta("a"), meta("b"),
                              {"name": "c", "metadata": {"modeling_role": "Meta-Field"}})
        assert Ops.get_protected_attributes(features, fields) == ["b"]
        assert Ops.get_protected_attributes({"features": [{"feature": "b"}] * 2}, fields) == ["b", "b"]

    def test_subscription_without_schema_path_fails_even_without_features(self):
        with pytest.raises(KeyError):
            Ops.get_protected_attributes({"features": []}, {"entity": {}})

    def test_metadata_that_is_no_mapping_raises_type_error(self):
        with pytest.raises(TypeError):
            Ops.get_protected_attributes({"features": [{"feature": "a"}]}, subscription({"name": "a", "metadata": None}))

    @pytest.mark.parametrize("stored, name, expected", [
        (["sex"], "sex", True), (["sex"], "age", False), ([18], 18.0, True), (["1"], 1, False), (None, "sex", False)],
        ids=["listed", "not listed", "equal number", "text of the number", "no list"])
    def test_is_protected_attribute_reads_the_stored_list_with_value_equality(self, stored, name, expected):
        params = {"features": []} if stored is None else {"features": [], "protected_attributes": stored}
        assert Ops.is_protected_attribute({"parameters": params}, name) is expected


class TestConfigModified:
    def config(self, protected, majority=("m",), extra=None):
        feature = {"feature": "sex", "majority": list(majority), "minority": ["f"]} | (extra or {})
        params = {"features": [feature, {"feature": "age", "majority": [[18, 25]], "minority": [[60, 99]]}]}
        if protected is not None:
            params["protected_attributes"] = protected
        return params

    @pytest.mark.parametrize("existing, new, expected", [
        (["sex", "age"], ["age", "sex"], False),
        (["sex", "sex", "age"], ["sex", "age", "age"], False),
        (["sex"], ["sex", "age"], True),
        (None, ["sex"], True),
    ], ids=["same names reordered", "same names other repeats", "name added", "no stored list"])
    def test_protected_lists(self, existing, new, expected):
        assert Ops.is_protected_attr_config_modified(self.config(existing), self.config(None), new) is expected

    @pytest.mark.parametrize("old, new, expected", [
        (["x", "y"], ["y", "x"], True), ([[18, 25]], [[18.0, 25.0]], False), (["m"], ["m"], False)],
        ids=["reordered", "equal numbers", "same"])
    def test_groups_compare_by_value_in_order(self, old, new, expected):
        existing, fresh = self.config(["sex"], old), self.config(None, new)
        assert Ops.is_protected_attr_config_modified(existing, fresh, ["sex"]) is expected

    @pytest.mark.parametrize("new", [None, []], ids=["None", "empty list"])
    def test_no_protected_attributes_removes_the_record(self, new):
        existing = self.config(["sex"])
        assert Ops.is_protected_attr_config_modified(existing, self.config(None), new) is False
        assert "protected_attributes" not in existing

    def test_missing_keys_are_carried_over_as_the_same_objects(self):
        stored = {"correlated_attributes": PROXIES, "correlated_majority": [], "is_protected_attribute": True,
                  "correlated_minority": None}
        existing = self.config(["sex"], extra=stored)
        fresh = self.config(None, extra={"correlated_minority": None})
        assert Ops.is_protected_attr_config_modified(existing, fresh, ["sex"]) is False
        new_details = fresh["features"][0]
        assert new_details["correlated_attributes"] is PROXIES and new_details["is_protected_attribute"] is True
        assert new_details["correlated_minority"] is None

    def test_name_missing_from_new_features_raises_type_error(self):
        fresh = {"features": []}
        with pytest.raises(TypeError):
            Ops.is_protected_attr_config_modified(self.config(["sex"]), fresh, ["sex"])


class TestCorrelationChecks:
    def test_correlated_attributes_exist(self):
        config = {"parameters": {"features": [valid_details("sex"), details("age", correlated_attributes=[])]}}
        assert Ops.co_related_attributes_exist(config, "sex") is True
        assert Ops.co_related_attributes_exist(config, "age") is False
        assert Ops.co_related_attributes_exist(config, "age", {}) is False
        assert Ops.co_related_attributes_exist(config, "age", feature_details=valid_details("other")) is True
        assert Ops.co_related_attributes_exist(config, "none") is False

    def test_skip_perturbation(self):
        config = {"parameters": {"features": [details("age", correlated_attributes=[]), valid_details("sex")],
                                 "protected_attributes": ["age", "sex", "gone"]}}
        assert Ops.skip_perturbation(config, "age") is True
        assert Ops.skip_perturbation(config, "sex") is False
        assert Ops.skip_perturbation(config, "gone") is True
        assert Ops.skip_perturbation(config, "zip") is False

    @pytest.mark.parametrize("proxies, valid", [
        ([], True), ([{"feature": "zip", "correlation_value": 0}], True), ([{"feature": "zip"}], False),
        (["zip"], False), (None, False), ([type("D", (dict,), {})(feature="z", correlation_value=1)], False)],
        ids=["none", "one entry", "entry without a value", "names only", "None", "dict subclass entry"])
    def test_validate_correlated_attributes(self, proxies, valid):
        assert Ops.validate_correlated_attributes(proxies) is valid

    @pytest.mark.parametrize("stored, groups, valid", [
        (group_mapping(["m"]), ["m"], True),
        (group_mapping(["m", "x"]), ["m"], False),
        (group_mapping([[18, 25]]), [["18", "25"]], False),
        (group_mapping([[18, 25]]), [[18.0, 25]], True),
        (group_mapping(["m"], names=("zip",)), ["m"], False),
        (group_mapping(["m"], names=("zip", "zip")), ["m"], False),
        ([], [], True),
        (None, [], False),
    ], ids=["same group", "more stored groups", "texts for numbers", "equal numbers", "other feature",
            "feature twice", "empty", "None"])
    def test_validate_maj_min_mapping(self, stored, groups, valid):
        assert Ops.validate_maj_min_mapping(stored, groups, PROXIES) is valid

    def test_does_correlation_information_exist(self):
        assert Ops.does_correlation_information_exist(valid_details()) is True
        assert Ops.does_correlation_information_exist(details("sex", correlated_attributes=[])) is True
        assert Ops.does_correlation_information_exist(details("sex")) is False
        broken = valid_details()
        broken["correlated_minority"] = group_mapping(["x"])
        assert Ops.does_correlation_information_exist(broken) is False

    def test_group_lookup_takes_first_equal_entry(self):
        stored = [{"feature_value": 1, "correlations": ["first"]}, {"feature_value": 1.0, "correlations": ["second"]},
                  {"feature_value": [18, 30]}]
        assert Ops.get_correlations_for_maj_min_group(stored, True) == ["first"]
        assert Ops.get_correlations_for_maj_min_group(stored, [18, 30]) is None
        assert Ops.get_correlations_for_maj_min_group(stored, (18, 30)) is None
        assert Ops.get_correlations_for_maj_min_group(None, 1) is None

    def test_feature_details_is_the_entry_itself(self):
        features = [{"feature": "a"}, {"feature": 18}]
        assert Ops.get_feature_details("a", features) is features[0]
        assert Ops.get_feature_details(18.0, features) is features[1]
        assert Ops.get_feature_details("18", features) is None
        assert Ops.get_feature_details("x", []) is None


class TestRangeTexts:
    @pytest.mark.parametrize("edges, text", [([18, 30], "18-30"), ([1.0, 2.5], "1.0-2.5"), ([-5, 3], "-5-3"),
                                             ((-5.5, -3), "-5.5--3"), ([1e-05, 2], "1e-05-2")],
                             ids=["ints", "reals", "negative start", "negative tuple", "exponent"])
    def test_written_ranges_read_back(self, edges, text):
        assert Ops.get_formatted_range(edges) == text
        assert Ops.get_numerical_range(text) == list(edges)

    # Any indexable pair is written, its edges as their str() whatever their kind; only a real edge that is not
    # finite is refused among the edges.
    @pytest.mark.parametrize("edges, text", [(["a", "b"], "a-b"), ([None, 3], "None-3"),
                                             (np.array([18, 30]), "18-30"), (range(4, 6), "4-5")],
                             ids=["texts", "None and a number", "NumPy array", "range"])
    def test_any_indexable_pair_is_written(self, edges, text):
        assert Ops.get_formatted_range(edges) == text

    @pytest.mark.parametrize("text, expected", [
        ("1.0-2.5", [1, 2.5]), (" 1.5 - 3 ", [1.5, 3]), ("1-2-3", [1, 2]), ("-5--3", [-5, -3]),
        ("1e3-2E-2", [1000, 0.02])],
        ids=["reals", "spaces", "three numbers", "negatives", "exponents"])
    def test_reading(self, text, expected):
        result = Ops.get_numerical_range(text)
        assert result == expected
        assert [type(v) for v in result] == [type(v) for v in expected]

    # A text without a hyphen has no upper edge to read (IndexError); an edge that is no number is a ValueError.
    @pytest.mark.parametrize("text, error", [
        ("5", IndexError), ("a-1", ValueError), ("1--", ValueError), ("", IndexError), ("18 to 30", IndexError),
        ("1-x", ValueError), (25, IndexError), ([18, 30], IndexError)],
        ids=["one number", "no number", "no end", "empty", "no hyphen", "second edge no number", "a number",
             "a list"])
    def test_unreadable(self, text, error):
        with pytest.raises(error) as err:
            Ops.get_numerical_range(text)
        assert type(err.value) is error
        assert str(err.value) == (
            f"Argument 'range_str' is no range text ({text!r}): it takes \"lower-upper\", two numbers joined by a "
            "hyphen, as get_formatted_range writes them, such as \"18-30\".")

    @pytest.mark.parametrize("value, expected", [("3", 3), ("3.0", 3), ("2.5", 2.5), (" 1e3 ", 1000), (7.0, 7),
                                                 (10**20, 10**20), ("inf", math.inf)],
                             ids=["integer text", "whole real text", "real text", "padded exponent text",
                                  "whole real", "integer past 64 bits", "infinity text"])
    def test_numeric_value(self, value, expected):
        result = Ops.get_numeric_value(value)
        assert result == expected and type(result) is type(expected)

    def test_numeric_value_of_nan_and_errors(self):
        assert math.isnan(Ops.get_numeric_value("nan"))
        with pytest.raises(ValueError):
            Ops.get_numeric_value("x")
        with pytest.raises(TypeError):
            Ops.get_numeric_value(None)

    def test_reading_goes_through_the_class(self):
        class Texts(Ops):
            @classmethod
            def get_numeric_value(cls, value):
                return value

        assert Texts.get_numerical_range("18-30") == ["18", "30"]
