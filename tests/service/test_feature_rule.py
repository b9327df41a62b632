"""The service rule base: identity, the null drop before a check, restoring and the violation info."""
import inspect
import json
import pickle
import re
import types

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.feature_rule import FeatureRule
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from service.core.constraints.value_spread_rule import ValueSpreadRule

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class RecordingRule(FeatureRule):
    """A subclass as a caller would write one: records what the base hands to its check."""

    def __init__(self, columns):
        super().__init__(ConstraintName.VALUE_SPREAD_RULE, ConstraintKind.SINGLE_COLUMN)
        self.columns = columns
        self.seen = []

    def _check_violations(self, payload, result_df):
        self.seen.append(payload.copy())
        return self.get_violation_info("ZKVDD9002E", self.columns)


class TestConstruction:
    def test_defaults_and_attribute_order(self):
        rule = FeatureRule()
        assert list(vars(rule)) == ["name", "id", "kind", "columns", "content", "constraint_learned"]
        assert rule.name is None and rule.kind is None
        assert rule.columns == [] and rule.content == {} and rule.constraint_learned is False

    def test_every_rule_gets_its_own_uuid_and_containers(self):
        a = FeatureRule(ConstraintName.PAIR_COOCCURRENCE_RULE, ConstraintKind.TWO_COLUMN)
        b = FeatureRule(name=ConstraintName.PAIR_COOCCURRENCE_RULE, kind=ConstraintKind.TWO_COLUMN)
        assert UUID4.match(a.id) and UUID4.match(b.id) and a.id != b.id
        a.columns.append("x")
        a.content["k"] = 1
        assert b.columns == [] and b.content == {}

    def test_is_a_plain_python_class(self):
        assert FeatureRule.__module__ == "service.core.constraints.feature_rule"
        assert str(inspect.signature(FeatureRule)) == "(name=None, kind=None)"
        assert isinstance(FeatureRule, type) and FeatureRule.__mro__[-1] is object
        rule = FeatureRule(ConstraintName.VALUE_SPREAD_RULE, ConstraintKind.SINGLE_COLUMN)
        rule.extra = "free attribute"
        back = pickle.loads(pickle.dumps(rule))
        assert type(back) is FeatureRule and vars(back) == vars(rule)
        assert back.name is ConstraintName.VALUE_SPREAD_RULE


class TestAbstractOperations:
    @pytest.mark.parametrize(
        "op, args",
        [("learn_constraints", ()), ("to_json", ()), ("_check_violations", (pd.DataFrame(), pd.DataFrame()))],
        ids=["learn constraints", "to json", "check violations"],
    )
    def test_raise_the_bare_not_implemented_error(self, op, args):
        with pytest.raises(NotImplementedError) as info:
            getattr(FeatureRule(), op)(*args)
        assert info.value.args == ()

    @pytest.mark.parametrize("op", ["learn_constraints", "to_json", "_check_violations", "from_json"])
    def test_carry_the_abstract_marker_without_enforcing_it(self, op):
        assert getattr(FeatureRule, op).__isabstractmethod__ is True
        FeatureRule()  # still instantiable

    def test_check_of_a_complete_payload_reaches_the_missing_check(self):
        rule = FeatureRule()
        rule.columns = ["a"]
        with pytest.raises(NotImplementedError):
            rule.check_violations(pd.DataFrame({"a": [1]}), pd.DataFrame())


class TestPreprocess:
    def payload(self):
        return pd.DataFrame(
            {
                "num": [1.0, np.nan, 3.0, 4.0, 5.0],
                "txt": ["a", "b", None, "d", float("nan")],
                "obj": [pd.NaT, 1, 2, pd.NA, 3],
                "other": [None, None, None, None, None],
            },
            index=[7, 7, 8, 9, 9],
        )

    @pytest.mark.parametrize(
        "columns",
        [["num"], ["txt"], ["obj"], ["num", "txt"], ["num", "txt", "obj"], [], ["other"]],
        ids=["numbers", "texts", "objects", "numbers and texts", "three columns", "no columns", "all missing"],
    )
    def test_matches_dropna_with_the_rule_columns(self, columns):
        rule = FeatureRule()
        rule.columns = columns
        payload = self.payload()
        got = rule._FeatureRule__preprocess(payload)
        pd.testing.assert_frame_equal(got, payload.dropna(subset=columns))
        assert got is not payload

    @pytest.mark.parametrize("dtype", ["category", "string", "Int64", "datetime64[ns]"])
    def test_extension_and_datetime_columns(self, dtype):
        values = {
            "category": ["a", None, "b"],
            "string": ["a", None, "b"],
            "Int64": [1, None, 2],
            "datetime64[ns]": ["2024-01-01", None, "2024-01-02"],
        }[dtype]
        payload = pd.DataFrame({"c": pd.Series(values, dtype=dtype)})
        rule = FeatureRule()
        rule.columns = ["c"]
        pd.testing.assert_frame_equal(rule._FeatureRule__preprocess(payload), payload.dropna(subset=["c"]))

    def test_infinities_counted_as_missing_when_the_option_says_so(self):
        rule = FeatureRule()
        rule.columns = ["num"]
        payload = pd.DataFrame({"num": [1.0, np.inf, -np.inf]})
        assert len(rule._FeatureRule__preprocess(payload)) == 3
        with pd.option_context("mode.use_inf_as_na", True):
            assert rule._FeatureRule__preprocess(payload)["num"].tolist() == [1.0]

    @pytest.mark.parametrize("columns", [["num", "absent"], ["num", ["num"]], ["num", {"a": 1}]],
                             ids=["absent", "list label", "unhashable label"])
    def test_a_label_the_frame_lacks_or_cannot_look_up_raises_the_data_librarys_error(self, columns):
        payload = self.payload()
        with pytest.raises(Exception) as expected:
            payload.dropna(subset=columns)
        rule = FeatureRule()
        rule.columns = columns
        with pytest.raises(type(expected.value)) as info:
            rule._FeatureRule__preprocess(payload)
        assert info.value.args == expected.value.args


class TestCheckViolations:
    def test_subclass_sees_only_complete_rows(self):
        rule = RecordingRule(["v"])
        payload = pd.DataFrame({"v": [1.0, None, 3.0], "w": [None, 1, 2], "scoring_id": [1, 2, 3]})
        result = rule.check_violations(payload, pd.DataFrame())
        assert list(result) == [rule.id]
        assert rule.seen[0]["scoring_id"].tolist() == [1, 3]

    @pytest.mark.parametrize(
        "payload",
        [pd.DataFrame({"v": [], "scoring_id": []}), pd.DataFrame({"v": [None, np.nan], "scoring_id": [1, 2]})],
        ids=["empty", "all-missing"],
    )
    def test_nothing_left_returns_empty_and_leaves_result_alone(self, payload):
        rule = RecordingRule(["v"])
        result_df = pd.DataFrame({"scoring_id": [1, 2]})
        before = result_df.copy()
        assert rule.check_violations(payload, result_df) == {}
        assert rule.seen == []
        pd.testing.assert_frame_equal(result_df, before)

    @staticmethod
    def columns_set(cls):
        rule = cls()
        rule.columns = ["s", "t"][: 1 if cls is ValueSpreadRule else 2]
        return rule

    @staticmethod
    def learnt_pair_rule():
        # (a, x) is rare; the complete rows below hold no rare pair, so only the check of result_df finds a fault
        table = pd.DataFrame([("a", "x")] * 2 + [("a", "y")] * 78 + [("b", "x")] * 78 + [("b", "y")] * 42,
                             columns=["s", "t"])
        rule = PairCooccurrenceRule()
        rule.learn_constraints(DataColumn.from_series(table["s"]), DataColumn.from_series(table["t"]), table)
        assert rule.rare_combinations == [{"source_value": "a", "target_values": ["x"]}]
        return rule

    # The pair rule reads the result table only where it marks a row; the spread rules once a complete row remains.
    @pytest.mark.parametrize("make, complete_row, refused", [
        (lambda: TestCheckViolations.columns_set(PairCooccurrenceRule), ("a", "y"), False),
        (lambda: TestCheckViolations.columns_set(GroupedSpreadRule), ("a", "y"), True),
        (lambda: TestCheckViolations.columns_set(ValueSpreadRule), ("a", "y"), True),
        (lambda: TestCheckViolations.learnt_pair_rule(), ("a", "y"), False),
        (lambda: TestCheckViolations.learnt_pair_rule(), ("a", "x"), True),
    ], ids=["pair", "grouped spread", "value spread", "learnt pair, no rare pair", "learnt pair, a rare pair"])
    def test_result_table_is_read_only_once_a_complete_row_remains(self, make, complete_row, refused):
        rule = make()
        assert rule.check_violations(pd.DataFrame({"s": [None], "t": ["x"], "scoring_id": [1]}), None) == {}
        payload = pd.DataFrame({"s": [complete_row[0]], "t": [complete_row[1]], "scoring_id": [1]})
        if not refused:
            assert rule.check_violations(payload, None) == {}
            return
        with pytest.raises(TypeError, match=r"Argument 'result_df' takes a pandas DataFrame, not None"):
            rule.check_violations(payload, None)

    def test_missing_rule_column_raises_before_anything_is_marked(self):
        rule = RecordingRule(["v"])
        with pytest.raises(KeyError):
            rule.check_violations(pd.DataFrame({"w": [1]}), pd.DataFrame())
        assert rule.seen == []

    def test_check_changes_nothing_in_the_rule_or_payload(self):
        rule = RecordingRule(["v"])
        payload = pd.DataFrame({"v": [1, None], "scoring_id": [1, 2]})
        before_payload, before_rule = payload.copy(), dict(vars(rule))
        rule.check_violations(payload, pd.DataFrame())
        pd.testing.assert_frame_equal(payload, before_payload)
        assert {k: v for k, v in vars(rule).items() if k != "seen"} == {
            k: v for k, v in before_rule.items() if k != "seen"
        }


class TestFromJson:
    def test_restores_without_copies_and_counts_as_learnt(self):
        columns, content = ["a"], {"distribution": {"x": 1}}
        rule = FeatureRule(ConstraintName.VALUE_SPREAD_RULE)
        rule.from_json({"name": "ignored", "id": "rid", "kind": "single_column", "columns": columns, "content": content})
        assert rule.id == "rid" and rule.kind is ConstraintKind.SINGLE_COLUMN
        assert rule.columns is columns and rule.content is content and rule.constraint_learned is True
        assert rule.name is ConstraintName.VALUE_SPREAD_RULE

    def test_absent_keys_give_null(self):
        rule = FeatureRule()
        rule.from_json({"kind": "two_column"})
        assert rule.id is None and rule.columns is None and rule.content is None

    def test_any_object_with_get_is_accepted(self):
        class Doc:
            def get(self, key):
                return {"kind": "two_column", "id": "g"}.get(key)

        rule = FeatureRule()
        rule.from_json(Doc())
        assert rule.id == "g" and rule.kind is ConstraintKind.TWO_COLUMN

    @pytest.mark.parametrize("text", ['{"id": "g", "kind": "two_column"}', b'{"id": "g", "kind": "two_column"}'],
                             ids=["str", "bytes"])
    def test_json_text_is_refused_with_what_to_pass(self, text):
        rule = RecordingRule(["a"])
        before = dict(vars(rule))
        with pytest.raises(AttributeError, match=r"^RecordingRule\.from_json takes the parsed serialised rule .*"
                                            r"pass json\.loads\(text\)$"):
            rule.from_json(text)
        assert vars(rule) == before

    @pytest.mark.parametrize("doc", [{"id": "new"}, {"id": "new", "kind": "bogus"}],
                             ids=["kind absent", "kind unknown"])
    def test_unknown_kind_is_refused_before_anything_is_set(self, doc):
        rule = FeatureRule()
        before = dict(vars(rule))
        with pytest.raises(ValueError, match=r"FeatureRule 'new' \(FeatureRule\) .*kind"):
            rule.from_json(doc)
        assert vars(rule) == before


class TestViolationInfo:
    def rule(self, columns):
        rule = FeatureRule(ConstraintName.PAIR_COOCCURRENCE_RULE, ConstraintKind.TWO_COLUMN)
        rule.columns = columns
        return rule

    def test_shape_and_identity_of_lists(self):
        rule = self.rule(["age"])
        info = rule.get_violation_info("ZKVDD9002E", rule.columns)
        assert list(info) == [rule.id]
        entry = info[rule.id]
        assert list(entry) == ["name", "code", "parameters", "columns", "message"]
        assert entry["name"] == "pair_cooccurrence_rule" and entry["code"] == "ZKVDD9002E"
        assert entry["parameters"] is rule.columns and entry["columns"] is rule.columns
        assert entry["message"] == "The age feature value falls outside of the training data distribution."

    @pytest.mark.parametrize(
        "code, params, message",
        [
            ("ZKVDD9001E", ["a", "b"], "The values of the a and b features rarely occur together."),
            ("ZKVDD9002E", ["a", "b"], "The a feature value falls outside of the training data distribution."),
            ("ZKVDD9003E", ["a", "1-5"], "The a feature values are typically between the range of 1-5."),
            (
                "ZKVDD9004E",
                ["s", "t"],
                "For the s feature the value of t feature falls outside of the training data distribution.",
            ),
            ("ZKVDD9006E", [3], "The 3 feature value is unexpected."),
            # A parameter holding a placeholder is not expanded again.
            ("ZKVDD9001E", ["x{1}", "y{0}"], "The values of the x{1} and y{0} features rarely occur together."),
            ("ZKVDD9001E", ["{", "}"], "The values of the { and } features rarely occur together."),
        ],
        ids=[
            "rare pair",
            "outside distribution",
            "outside range",
            "outside grouped distribution",
            "unexpected number",
            "placeholders in parameters",
            "braces in parameters",
        ],
    )
    def test_messages(self, code, params, message):
        rule = self.rule(params)
        assert rule.get_violation_info(code, params)[rule.id]["message"] == message

    def test_placeholder_used_twice(self):
        rule = self.rule(["a", "b"])
        msg = rule.get_violation_info("ZKVDD9007E", ["a", "b"])[rule.id]["message"]
        assert msg.startswith("The a and b feature values are causing a drop in accuracy. The a feature has")
        assert "The b feature has some impact on drift." in msg

    def test_all_ten_codes_exist(self):
        rule = self.rule(["a", "b"])
        for n in range(1, 11):
            code = f"ZKVDD90{n:02d}E"
            assert rule.get_violation_info(code, ["a", "b"])[rule.id]["code"] == code

    @pytest.mark.parametrize(
        "code, params, template",
        [("ZKVDD9001E", ["a"], "{0} and {1}"), ("ZKVDD9002E", [], "The {0} feature")],
        ids=["one of two", "none of one"],
    )
    def test_too_few_parameters_raise_pythons_index_error(self, code, params, template):
        with pytest.raises(IndexError) as ours:
            self.rule(["a"]).get_violation_info(code, params)
        with pytest.raises(IndexError) as pythons:
            template.format(*params)
        assert ours.value.args == pythons.value.args

    @pytest.mark.parametrize(
        "code, params, arg",
        [
            (b"ZKVDD9001E", ["a", "b"], "code"),
            (None, ["a", "b"], "code"),
            ("ZKVDD9001E", ("a", "b"), "parameters"),
            ("ZKVDD9001E", None, "parameters"),
        ],
        ids=["code as bytes", "code none", "parameters as tuple", "parameters none"],
    )
    def test_argument_types_are_exact(self, code, params, arg):
        with pytest.raises(TypeError, match=f"Argument '{arg}' has incorrect type"):
            self.rule(["a", "b"]).get_violation_info(code, params)

    @pytest.mark.parametrize("code", ["ZKVDD9999E", "", "zkvdd9001e", "ZKVDD9001E "])
    def test_unknown_code_fails_as_a_mapping_look_up_naming_it(self, code):
        with pytest.raises(KeyError) as info:
            self.rule(["a", "b"]).get_violation_info(code, ["a", "b"])
        codes = ", ".join(f"ZKVDD90{n:02d}E" for n in range(1, 11))
        assert info.value.args == (f"Argument 'code' is {code!r}, which no message of the table has: the codes are "
                                   f"{codes}.",)


def rule_of(kind):
    import importlib
    module = importlib.import_module(f"service.core.constraints.{kind}")
    return getattr(module, "".join(part.title() for part in kind.split("_")))()


def read_back(rule):
    """A new rule of the same kind, loaded from the rule's own document through JSON text."""
    loaded = type(rule)()
    loaded.from_json(json.loads(json.dumps(rule.to_json())))
    return loaded


def never_learnt(kind):
    return rule_of(kind)


def loaded_unlearnt(kind):
    # Its own document: "columns" [] (pair, value spread) or two nulls (grouped spread), "content" {}.
    return read_back(rule_of(kind))


# A payload the rule's columns would be read from, and one without any of them (nor a "scoring_id").
PAYLOADS = {
    "pair_cooccurrence_rule": {"a": ["x"], "b": ["y"], "scoring_id": [1]},
    "grouped_spread_rule": {"a": ["x"], "b": [1.0], "scoring_id": [1]},
    "value_spread_rule": {"a": [1.0], "scoring_id": [1]},
}


@pytest.mark.parametrize("kind, make, payload, answer", [
    # A pair rule that has never been learnt checks any payload without error to {}, as does a grouped spread rule
    # with no "distribution"; also read back from their own documents.
    ("pair_cooccurrence_rule", never_learnt, PAYLOADS["pair_cooccurrence_rule"], {}),
    ("pair_cooccurrence_rule", never_learnt, {"other": ["x"]}, {}),
    ("pair_cooccurrence_rule", loaded_unlearnt, PAYLOADS["pair_cooccurrence_rule"], {}),
    ("grouped_spread_rule", never_learnt, PAYLOADS["grouped_spread_rule"], {}),
    ("grouped_spread_rule", loaded_unlearnt, PAYLOADS["grouped_spread_rule"], {}),
    # The value spread rule reads its first column: with none, the runtime's IndexError, naming it.
    ("value_spread_rule", never_learnt, PAYLOADS["value_spread_rule"], IndexError),
    ("value_spread_rule", loaded_unlearnt, PAYLOADS["value_spread_rule"], IndexError),
], ids=["pair", "pair: any payload", "pair: read back", "grouped spread", "grouped spread: read back", "value spread",
        "value spread: read back"])
def test_a_rule_never_learnt_checks_as_its_kind_states(kind, make, payload, answer):
    rule = make(kind)
    result_df = pd.DataFrame({"scoring_id": [1]})
    for check in (rule.check_violations, rule._check_violations):
        if answer is IndexError:
            with pytest.raises(IndexError) as raised:
                check(pd.DataFrame(payload), result_df)
            # Answering {} would report an unchecked payload as a clean one.
            assert str(raised.value) == (
                f"The value spread rule {rule.id!r} ({kind}) has no column to check: it was never learnt, nor loaded "
                "from a stored rule that names its column. Learn it with learn_constraints(), or load such a rule "
                "with from_json(), first.")
        else:
            assert check(pd.DataFrame(payload), result_df) == answer
    assert list(result_df.columns) == ["scoring_id"]


# What each rule learns from: its column arguments with the training column each names, and the training table.
COLUMN_ARGUMENTS = {
    "pair_cooccurrence_rule": {"source_column": "island", "target_column": "species"},
    "grouped_spread_rule": {"source_column": "species", "target_column": "body_mass_g"},
    "value_spread_rule": {"column": "body_mass_g"},
}


@pytest.fixture(scope="module")
def training_tables(penguins):
    spread = penguins.dropna().reset_index(drop=True)
    # (Dream, Gentoo) is expected 10 times in 1,000 rows and never occurs: a rare pair.
    pairs = pd.DataFrame({"island": ["Biscoe"] * 500 + ["Dream"] * 500, "species": ["Gentoo"] * 200 + ["Adelie"] * 800})
    return {"pair_cooccurrence_rule": pairs, "grouped_spread_rule": spread, "value_spread_rule": spread}


def caller_columns(kind, table, names=None):
    """The column objects of the caller's own (namespaces holding what DataColumn.from_series computes), with the
    names in `names` in place of the training columns' own."""
    names = names or {}
    return {arg: types.SimpleNamespace(**{**vars(DataColumn.from_series(table[column])),
                                          "name": names.get(arg, column)})
            for arg, column in COLUMN_ARGUMENTS[kind].items()}


def rule_state(rule):
    return json.loads(json.dumps({k: v for k, v in vars(rule).items() if k not in ("name", "kind")}, default=repr))


@pytest.mark.parametrize("kind, arg", [(kind, arg) for kind, args in COLUMN_ARGUMENTS.items() for arg in args])
@pytest.mark.parametrize("name, type_name", [(0, "int"), (None, "NoneType"), (b"island", "bytes"),
                                             (np.int64(3), "numpy.int64")], ids=["int", "None", "bytes", "NumPy int"])
def test_a_column_name_that_is_no_text_is_refused_before_anything_is_set(training_tables, kind, arg, name,
                                                                          type_name):
    """A frame with integer column labels gives column objects named by numbers: a rule that learnt from one would
    write a document that its own from_json refuses."""
    table = training_tables[kind]
    rule = rule_of(kind)
    before = rule_state(rule)
    with pytest.raises(TypeError) as raised:
        rule.learn_constraints(**caller_columns(kind, table, {arg: name}), training_data=table)
    assert str(raised.value) == (
        f"Argument '{arg}' has incorrect type (expected an object whose name is a text, got types.SimpleNamespace "
        f"whose name is {name!r} ({type_name})): column names are stored as texts. Convert the frame's column names "
        "first, frame.columns = frame.columns.astype(str), and build it from the column with "
        "DataColumn.from_series(frame['name']).")
    assert rule_state(rule) == before


@pytest.mark.parametrize("kind", list(COLUMN_ARGUMENTS))
@pytest.mark.parametrize("text", [str, np.str_], ids=["str", "NumPy str_"])
def test_what_a_rule_learns_from_a_text_name_it_reads_back(training_tables, kind, text):
    table = training_tables[kind]
    names = {arg: text(column) for arg, column in COLUMN_ARGUMENTS[kind].items()}
    rule = rule_of(kind)
    rule.learn_constraints(**caller_columns(kind, table, names), training_data=table)
    assert rule.constraint_learned
    written = rule.to_json()
    assert written["columns"] == list(COLUMN_ARGUMENTS[kind].values())
    for document in (written, json.loads(json.dumps(written))):
        loaded = type(rule)()
        loaded.from_json(document)
        assert loaded.to_json() == written and loaded.constraint_learned
