"""The service rare-pair rule: learning from in-memory tables, checking payloads, restoring."""
import copy
import json
import numbers
import pickle
from datetime import date
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

import service.core.constraints.pair_cooccurrence_rule as pair_module
from bench.reference.batch_rules import number_of_text
from bench.reference.pair_rule import reference_check, reference_learn, reference_learn_every_pair
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.feature_rule import FeatureRule
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule

# pandas' isin in the pandas reference asks NumPy for a deprecated helper.
pytestmark = pytest.mark.filterwarnings("ignore:np.find_common_type:DeprecationWarning")


def learnt(table, src="s", trg="t", src_counts=None, trg_counts=None):
    rule = PairCooccurrenceRule()
    rule.learn_constraints(
        DataColumn(src, src_counts if src_counts is not None else table[src].value_counts()),
        DataColumn(trg, trg_counts if trg_counts is not None else table[trg].value_counts()),
        table,
    )
    return rule


def pair_table(together, extra=()):
    """200 rows: a and x in 80 rows each, `together` of them holding both."""
    rows = (
        [("a", "x")] * together
        + [("a", "y")] * (80 - together)
        + [("b", "x")] * (80 - together)
        + [("b", "y")] * (40 + together)
        + list(extra)
    )
    return pd.DataFrame(rows, columns=["s", "t"])


def mixed_table(fourth="b", others=("v",)):
    """Object columns mixing numbers with texts: source "a" (half the rows) never meets the targets but
    "f", and the sources 1, 2.5 and `fourth` never meet "f"; each target of `others` joins the four below."""
    rows = [("a", "f")] * (len(others) + 4) * 100
    for t in ["x", 7, "w", 1.5, *others]:
        rows += [(1, t)] * 40 + [(2.5, t)] * 40 + [(fourth, t)] * 20
    return pd.DataFrame(rows, columns=["s", "t"], dtype=object)


def restored(combinations, columns=("s", "t"), rule_id="rule-1"):
    rule = PairCooccurrenceRule()
    rule.from_json(
        {
            "name": "pair_cooccurrence_rule",
            "id": rule_id,
            "kind": "two_column",
            "columns": list(columns),
            "content": {"source_column": columns[0], "target_column": columns[1], "rare_combinations": combinations},
        }
    )
    return rule


class TestConstruction:
    def test_new_rule(self):
        rule = PairCooccurrenceRule()
        assert isinstance(rule, FeatureRule)
        assert list(vars(rule)) == [
            "name", "id", "kind", "columns", "content", "constraint_learned",
            "src_col_name", "trgt_col_name", "rare_combinations",
        ]  # fmt: skip
        assert rule.name is ConstraintName.PAIR_COOCCURRENCE_RULE and rule.kind is ConstraintKind.TWO_COLUMN
        assert rule.src_col_name is None and rule.trgt_col_name is None
        assert list(rule.rare_combinations) == [] and rule.constraint_learned is False

    def test_module_constant(self):
        assert pair_module.CATEGORY_PROPORTION_THRESHOLD == 0.1


class TestLearning:
    def test_rare_pair_found(self):
        rule = learnt(pair_table(2))
        assert rule.columns == ["s", "t"] and rule.src_col_name == "s" and rule.trgt_col_name == "t"
        assert rule.constraint_learned is True
        assert rule.content == {
            "source_column": "s",
            "target_column": "t",
            "rare_combinations": [{"source_value": "a", "target_values": ["x"]}],
        }
        assert list(rule.content) == ["source_column", "target_column", "rare_combinations"]
        assert rule.rare_combinations == rule.content["rare_combinations"]

    @pytest.mark.parametrize("numpy_counts", [True, False], ids=["numpy-statistics", "plain-statistics"])
    def test_categories_are_looked_up_by_plain_value(self, numpy_counts):
        # Statistics and training rows may hand over the same category as a NumPy scalar or as the plain
        # number; the counts are keyed by the plain value, so either finds the other.
        table = pair_table(2).replace({"a": 1, "b": 2, "x": 7.5, "y": 9.5})
        counts = {col: table[col].value_counts() for col in "st"}
        if numpy_counts:
            counts = {col: pd.Series(c.to_numpy(), index=pd.Index(list(c.index.to_numpy()), dtype=object))
                      for col, c in counts.items()}
            assert type(counts["s"].index[0]) is np.int64
        else:
            table = table.astype(object).applymap(lambda v: np.int64(v) if isinstance(v, int) else np.float64(v))
            assert type(table["s"][0]) is np.int64
        rule = learnt(table, src_counts=counts["s"], trg_counts=counts["t"])
        assert rule.rare_combinations == [{"source_value": 1, "target_values": [7.5]}]
        entry = rule.rare_combinations[0]
        assert type(entry["source_value"]) is int and type(entry["target_values"][0]) is float

    @pytest.mark.parametrize("together", [0, 1, 2], ids=["never together", "once together", "twice together"])
    def test_fewer_joint_rows_than_expected_is_rare(self, together):
        assert learnt(pair_table(together)).rare_combinations == [{"source_value": "a", "target_values": ["x"]}]

    def test_equal_count_is_not_rare(self):
        rule = learnt(pair_table(3))
        assert rule.rare_combinations == [] and rule.content == {} and rule.constraint_learned is False
        assert rule.to_json()["columns"] == ["s", "t"] and rule.to_json()["content"] == {}

    def test_below_200_rows_nothing_is_rare(self):
        rule = learnt(pair_table(0).iloc[:199])
        assert rule.rare_combinations == [] and rule.constraint_learned is False and rule.columns == ["s", "t"]

    def test_expected_count_of_two_is_not_rare(self):
        # 70 x 70 of 200 rows: int(0.35 * 0.35 * 0.1 * 200) = 2, never together.
        rows = [("a", "q")] * 70 + [("b", "x")] * 70 + [("b", "q")] * 60
        assert learnt(pd.DataFrame(rows, columns=["s", "t"])).rare_combinations == []

    def test_large_categories_are_never_rare(self):
        # 500 x 500 of 1,000 rows: expected 25, upper threshold 20.
        rows = [("a", "y")] * 500 + [("b", "x")] * 500
        assert learnt(pd.DataFrame(rows, columns=["s", "t"])).rare_combinations == []

    def test_nulls_count_toward_rows_but_never_toward_pairs(self):
        # 200 rows, 4 of them with a null: without them the upper threshold would be 3 and nothing rare.
        rows = (
            [("a", "x")] * 2 + [("a", "y")] * 76 + [("a", None)] * 2
            + [("b", "x")] * 76 + [(None, "x")] * 2 + [("b", "y")] * 42
        )  # fmt: skip
        table = pd.DataFrame(rows, columns=["s", "t"])
        assert len(table) == 200 and table["s"].value_counts()["a"] == 80 and table["t"].value_counts()["x"] == 80
        assert learnt(table).rare_combinations == [{"source_value": "a", "target_values": ["x"]}]

    def test_learning_again_starts_from_nothing(self):
        rule = learnt(pair_table(2))
        again = pair_table(3)
        rule.learn_constraints(DataColumn.from_series(again["s"]), DataColumn.from_series(again["t"]), again)
        assert rule.rare_combinations == [] and rule.content == {} and rule.constraint_learned is False
        payload = pd.DataFrame({"s": ["a"], "t": ["x"], "scoring_id": [1]})
        assert rule.check_violations(payload, payload[["scoring_id"]].copy()) == {}

    def test_table_without_rows_learns_nothing(self):
        empty = pd.DataFrame({"s": pd.Series([], dtype=object), "t": pd.Series([], dtype=object)})
        rule = learnt(empty, src_counts=pd.Series({"a": 80, "b": 120}), trg_counts=pd.Series({"x": 80, "y": 120}))
        assert rule.rare_combinations == [] and rule.content == {} and rule.constraint_learned is False
        assert rule.columns == ["s", "t"]

    def test_missing_training_column_raises_after_names_are_set(self):
        table = pair_table(2)
        rule = PairCooccurrenceRule()
        with pytest.raises(KeyError):
            rule.learn_constraints(DataColumn("s", table["s"].value_counts()), DataColumn("absent"), table)
        assert rule.columns == ["s", "absent"] and rule.src_col_name == "s" and rule.content == {}

    @pytest.mark.parametrize("a, b", [("a", "b"), (("a", 1), ("b", 1))], ids=["text", "tuple"])
    def test_category_missing_from_statistics_raises_key_error(self, a, b):
        # As a mapping look-up raises it: the key is the error's one argument, a tuple key included.
        table = pair_table(2)
        table["s"] = table["s"].map({"a": a, "b": b})
        old = learnt(table)
        counts = pd.Series([80], index=pd.Index([a], tupleize_cols=False))
        with pytest.raises(KeyError) as info:
            old.learn_constraints(DataColumn("s", counts), DataColumn("t", table["t"].value_counts()), table)
        assert info.value.args == (b,)
        # The failed run leaves the rule and its serialised form in agreement.
        assert old.content == {} and old.constraint_learned is False and old.rare_combinations == []

    def test_threshold_is_read_from_the_module(self, monkeypatch):
        assert learnt(pair_table(0)).rare_combinations != []
        monkeypatch.setattr(pair_module, "CATEGORY_PROPORTION_THRESHOLD", 0.05)
        # expected joint count of (a, x) now int(1.6) = 1: never rare.
        assert learnt(pair_table(0)).rare_combinations == []
        counts = PairCooccurrenceRule()._PairCooccurrenceRule__get_expected_joint_counts({"a": 80}, {"x": 80}, 200)
        assert counts == {"a": {"x": 1}}

    @pytest.mark.parametrize("seed", [0, 1, 2], ids=["seed 0", "seed 1", "seed 2"])
    @pytest.mark.parametrize("kind", ["int", "text", "float", "bool-int"])
    def test_matches_the_pandas_reference(self, seed, kind):
        rng = np.random.default_rng(seed)
        n = 5000
        weights = 1.0 / np.arange(1, 31)
        weights /= weights.sum()
        src = rng.choice(30, n, p=weights)
        trg = np.where(rng.random(n) < 0.9, (src * 7) % 30, rng.choice(30, n, p=weights))
        if kind == "text":
            src, trg = np.array([f"s{v:02d}" for v in src], dtype=object), np.array([f"t{v}" for v in trg], object)
        elif kind == "float":
            src, trg = src.astype(float) / 2, trg.astype(float)
        elif kind == "bool-int":
            src = src % 2 == 0
        table = pd.DataFrame({"src": src, "trg": trg})
        table.loc[rng.choice(n, 50, replace=False), "trg"] = None
        table.loc[rng.choice(n, 50, replace=False), "src"] = None
        rule = learnt(table, "src", "trg")
        expected = reference_learn("src", "trg", table["src"].value_counts(), table["trg"].value_counts(), table)
        assert rule.rare_combinations == expected
        assert len(expected) > 0 or kind == "bool-int"
        for entry in rule.rare_combinations:
            assert type(entry["source_value"]) in (int, float, str, bool)
            assert all(type(t) in (int, float, str) for t in entry["target_values"])

    @pytest.mark.parametrize(
        "fourth, others, sources, a_targets",
        [
            ("b", ["v"], [1, 2.5, "a", "b"], [1.5, 7, "v", "w", "x"]),
            (b"b", [b"v"], [1, 2.5, "a", b"b"], [1.5, 7, "w", "x", b"v"]),
            (b"b", [date(2020, 1, 1), b"v"], [1, 2.5, "a", b"b"], [1.5, 7, "w", "x", b"v", date(2020, 1, 1)]),
            (Decimal("0.5"), [Decimal("7.5")], [Decimal("0.5"), 1, 2.5, "a"], [1.5, 7, Decimal("7.5"), "w", "x"]),
        ],
        ids=["numbers and texts", "bytes beside them", "two other kinds by type name", "decimals with the numbers"],
    )
    def test_categories_of_kinds_that_do_not_compare(self, fourth, others, sources, a_targets):
        # Numbers and truth values first, then texts, then other kinds grouped by type name, each ascending.
        table = mixed_table(fourth, others)
        rule = learnt(table)
        expected = [{"source_value": s, "target_values": a_targets if s == "a" else ["f"]} for s in sources]
        assert rule.rare_combinations == rule.content["rare_combinations"] == expected
        assert [type(e["source_value"]) for e in rule.rare_combinations] == [type(s) for s in sources]

    @pytest.mark.parametrize(
        "table, categories, expected",
        [
            (pair_table(2), ["b", "a"], [{"source_value": "a", "target_values": ["x"]}]),
            (mixed_table(), ["b", "a", 2.5, 1],
             [{"source_value": s, "target_values": [1.5, 7, "v", "w", "x"] if s == "a" else ["f"]}
              for s in [1, 2.5, "a", "b"]]),
        ],
        ids=["one entry", "entries of categories in descending order"],
    )
    def test_categorical_source_stores_its_entries_ascending(self, table, categories, expected):
        # Its groups come in category order; the rule in memory and its content list the entries ascending.
        table = table.assign(s=pd.Categorical(table["s"], categories=categories))
        rule = learnt(table)
        assert rule.rare_combinations == rule.content["rare_combinations"] == expected

    def test_learnt_on_penguins_round_trips_through_json(self, penguins):
        # 344 rows: Chinstrap never on Biscoe (expected 3), Gentoo never on Dream (expected 4).
        rule = learnt(penguins, "island", "species")
        assert rule.content["rare_combinations"] == [
            {"source_value": "Biscoe", "target_values": ["Chinstrap"]},
            {"source_value": "Dream", "target_values": ["Gentoo"]},
        ]
        back = PairCooccurrenceRule()
        back.from_json(json.loads(json.dumps(rule.to_json())))
        payload = penguins.assign(scoring_id=range(len(penguins)))
        payload.loc[[0, 1], "island"] = ["Biscoe", "Dream"]
        payload.loc[[0, 1], "species"] = ["Chinstrap", "Gentoo"]
        result_df = payload[["scoring_id"]].copy()
        assert list(back.check_violations(payload, result_df)) == [rule.id]
        assert marked(result_df, back) == [0, 1]


def generated(rows, sources, targets, skewed, kind="int", null_source=0.0, null_target=0.0, seed=0):
    """A table whose targets mostly follow their source (so that many expected pairs never occur) over
    `sources` x `targets` categories, counts falling off as 1/k^1.2 when `skewed`, else even."""
    rng = np.random.default_rng(seed)

    def weights(k):
        w = 1.0 / np.arange(1, k + 1) ** 1.2 if skewed else np.ones(k)
        return w / w.sum()

    src = rng.choice(sources, rows, p=weights(sources))
    follows = (src * 7919 + 3) % targets
    trg = np.where(rng.random(rows) < 0.8, follows, rng.choice(targets, rows, p=weights(targets)))
    if kind == "text":
        src = np.array([f"s{v:05d}" for v in range(sources)], dtype=object)[src]
    elif kind == "float":
        src, trg = src / 4, trg / 8
    table = pd.DataFrame({"s": src, "t": trg})
    for column, share in (("s", null_source), ("t", null_target)):
        if share:
            table.loc[rng.random(rows) < share, column] = None
    return table


def every_pair(table, threshold=0.1):
    return reference_learn_every_pair("s", "t", table["s"].value_counts(), table["t"].value_counts(), table,
                                      threshold=threshold)


class TestLearningMatchesEveryPair:
    """Learning looks only at the targets whose expected count can lie in the band; it must give
    exactly the entries, in the same order, that visiting every (source, target) pair gives."""

    @pytest.mark.parametrize(
        "rows, sources, targets, skewed, kind, null_source, null_target",
        [
            pytest.param(400, 1, 1, False, "int", 0, 0, id="1 x 1"),
            pytest.param(5_000, 3, 3, True, "int", 0, 0, id="3 x 3 skewed"),
            pytest.param(50_000, 1, 2_000, True, "int", 0, 0, id="1 x 2,000 skewed"),
            pytest.param(50_000, 2_000, 1, True, "text", 0, 0, id="2,000 x 1 skewed"),
            pytest.param(20_000, 50, 50, True, "text", 0.05, 0, id="50 x 50 skewed, nulls in the source"),
            pytest.param(20_000, 50, 50, False, "float", 0, 0.05, id="50 x 50 flat, nulls in the target"),
            pytest.param(20_000, 60, 40, True, "int", 0.1, 0.1, id="60 x 40 skewed, nulls in both"),
            pytest.param(100_000, 300, 3_000, True, "int", 0, 0.01, id="300 x 3,000 skewed"),
            pytest.param(200_000, 3_000, 3_000, True, "text", 0, 0, id="3,000 x 3,000 skewed"),
            pytest.param(200_000, 3_000, 3_000, False, "int", 0, 0, id="3,000 x 3,000 flat"),
        ],
    )
    def test_generated_tables(self, rows, sources, targets, skewed, kind, null_source, null_target):
        table = generated(rows, sources, targets, skewed, kind, null_source, null_target)
        expected = every_pair(table)
        if sources * targets <= 10_000:
            counts = table["s"].value_counts(), table["t"].value_counts()
            assert expected == reference_learn("s", "t", *counts, table)
        rule = learnt(table)
        assert rule.rare_combinations == expected
        assert rule.content.get("rare_combinations", []) == expected
        # Skewed tables of many categories hold rare pairs, so the comparison is not one of empty lists.
        assert expected or not skewed or min(sources, targets) < 50

    @pytest.mark.parametrize("rows, any_rare", [(199, False), (200, True), (201, True)])
    def test_rows_around_the_first_upper_threshold(self, rows, any_rare):
        table = pair_table(0, extra=[("b", "y")])[:rows]
        assert learnt(table).rare_combinations == every_pair(table)
        assert (learnt(table).rare_combinations != []) == any_rare

    @pytest.mark.parametrize(
        "rows, together, expected, rare",
        [(200, 70, 2, False), (200, 80, 3, True), (1000, 448, 20, False), (1000, 440, 19, True)],
        ids=["e is 2", "e is 3", "e is the upper threshold", "e is one below the upper threshold"],
    )
    def test_expected_count_at_the_bounds(self, rows, together, expected, rare):
        # Source a and target x in `together` rows each, never in the same row.
        pairs = [("a", "y")] * together + [("b", "x")] * together + [("b", "y")] * (rows - 2 * together)
        table = pd.DataFrame(pairs, columns=["s", "t"])
        counts = PairCooccurrenceRule()._PairCooccurrenceRule__get_expected_joint_counts(
            {"a": together}, {"x": together}, rows)
        assert counts == {"a": {"x": expected}}
        found = learnt(table).rare_combinations
        assert found == every_pair(table)
        assert ({"source_value": "a", "target_values": ["x"]} in found) == rare

    @pytest.mark.parametrize("threshold", [0.1, 0.02, 0.35, 1.0, 12.5, 0.0, -0.0, -0.1, -4.0, 5e-324])
    @pytest.mark.parametrize("shape", [(5_000, 12, 15), (60_000, 400, 500)], ids=["12 x 15", "400 x 500"])
    def test_changed_module_constant(self, monkeypatch, threshold, shape):
        rows, sources, targets = shape
        table = generated(rows, sources, targets, skewed=True, null_target=0.02, seed=3)
        expected = every_pair(table, threshold)
        if sources * targets <= 10_000:
            counts = table["s"].value_counts(), table["t"].value_counts()
            assert expected == reference_learn("s", "t", *counts, table, threshold=threshold)
        monkeypatch.setattr(pair_module, "CATEGORY_PROPORTION_THRESHOLD", threshold)
        assert learnt(table).rare_combinations == expected
        if threshold <= 0:
            assert expected == []

    @pytest.mark.parametrize("threshold", [float("nan"), float("inf"), -float("inf"), 1e308])
    def test_a_constant_whose_counts_int_refuses(self, monkeypatch, threshold):
        table = pair_table(0)
        counts = table["s"].value_counts(), table["t"].value_counts()
        with pytest.raises((ValueError, OverflowError)) as theirs:
            reference_learn("s", "t", *counts, table, threshold=threshold)
        monkeypatch.setattr(pair_module, "CATEGORY_PROPORTION_THRESHOLD", threshold)
        rule = PairCooccurrenceRule()
        with pytest.raises(type(theirs.value), match=f"^{theirs.value}$"):
            rule.learn_constraints(DataColumn("s", counts[0]), DataColumn("t", counts[1]), table)
        assert rule.columns == ["s", "t"] and rule.content == {}

    def test_expected_counts_stay_whole_when_asked_for(self):
        table = generated(5_000, 30, 40, skewed=True)
        src, trg = table["s"].value_counts().sort_index().to_dict(), table["t"].value_counts().sort_index().to_dict()
        counts = PairCooccurrenceRule()._PairCooccurrenceRule__get_expected_joint_counts(src, trg, len(table))
        assert list(counts) == list(src) and all(list(row) == list(trg) for row in counts.values())
        assert counts == {s: {t: int((a / 5_000 * (b / 5_000) * 0.1) * 5_000) for t, b in trg.items()}
                          for s, a in src.items()}


class TestPrivateOperations:
    def test_support_lift_and_expected_counts(self):
        rule = PairCooccurrenceRule()
        support = rule._PairCooccurrenceRule__get_support({"a": 80, "b": 120}, 200)
        assert support == {"a": 0.4, "b": 0.6}
        lift = rule._PairCooccurrenceRule__get_lift(support, {"x": 0.4})
        assert lift == {"a": {"x": 0.4 * 0.4}, "b": {"x": 0.6 * 0.4}}
        counts = rule._PairCooccurrenceRule__get_expected_joint_counts({"a": 80, "b": 120}, {"x": 80, "y": 120}, 200)
        assert counts == {"a": {"x": 3, "y": 4}, "b": {"x": 4, "y": 7}}
        assert all(type(v) is int for row in counts.values() for v in row.values())

    def test_orders_follow_the_arguments(self):
        rule = PairCooccurrenceRule()
        counts = rule._PairCooccurrenceRule__get_expected_joint_counts({"b": 1, "a": 2}, {"y": 1, "x": 2}, 10)
        assert list(counts) == ["b", "a"] and list(counts["a"]) == ["y", "x"]

    @pytest.mark.parametrize(
        "op, args, arg",
        [
            ("get_support", (pd.Series({"a": 1}).to_dict().items(), 3), "category_counts"),
            ("get_support", ({"a": 1}, 3.0), "totals_rows"),
            ("get_support", ({"a": 1}, True), "totals_rows"),
            ("get_lift", ({}, None), "trgt_col_support"),
            ("get_expected_joint_counts", ({}, {}, np.int64(3)), "total_rows"),
        ],
        ids=["counts as items view", "float row total", "bool row total", "support none", "numpy row total"],
    )
    def test_declared_types_are_enforced(self, op, args, arg):
        with pytest.raises(TypeError, match=f"Argument '{arg}' has incorrect type"):
            getattr(PairCooccurrenceRule(), f"_PairCooccurrenceRule__{op}")(*args)

    def test_support_of_zero_rows_divides_by_zero(self):
        with pytest.raises(ZeroDivisionError):
            PairCooccurrenceRule()._PairCooccurrenceRule__get_support({"a": 1}, 0)
        assert PairCooccurrenceRule()._PairCooccurrenceRule__get_support({}, 0) == {}


def payload_of(src, trg, index=None):
    n = len(src)
    return pd.DataFrame({"s": src, "t": trg, "scoring_id": [f"id{i}" for i in range(n)]}, index=index)


def marked(result_df, rule):
    return result_df.loc[result_df[rule.id] == 1, "scoring_id"].tolist() if rule.id in result_df else []


class TestCheck:
    def test_marks_rows_with_a_rare_pair(self):
        rule = learnt(pair_table(2))
        payload = payload_of(["a", "a", "b", "a", None], ["x", "y", "x", "x", "x"])
        result_df = payload[["scoring_id"]].copy()
        info = rule.check_violations(payload, result_df)
        assert info == {
            rule.id: {
                "name": "pair_cooccurrence_rule",
                "code": "ZKVDD9001E",
                "parameters": ["s", "t"],
                "columns": ["s", "t"],
                "message": "The values of the s and t features rarely occur together.",
            }
        }
        assert marked(result_df, rule) == ["id0", "id3"]
        assert result_df[rule.id].isna().tolist() == [False, True, True, False, True]

    def test_no_rare_pair_leaves_result_unchanged(self):
        rule = learnt(pair_table(2))
        payload = payload_of(["a", "b"], ["y", "x"])
        result_df = payload[["scoring_id"]].copy()
        assert rule.check_violations(payload, result_df) == {}
        assert list(result_df.columns) == ["scoring_id"]

    def test_marks_by_scoring_id_in_a_differently_ordered_result(self):
        rule = learnt(pair_table(2))
        payload = payload_of(["a", "b", "a"], ["x", "x", "x"])
        result_df = pd.DataFrame({"scoring_id": ["id2", "other", "id1", "id0"]}, index=[5, 6, 7, 8])
        rule.check_violations(payload, result_df)
        assert result_df[rule.id].tolist()[0] == 1 and result_df[rule.id].tolist()[3] == 1
        assert result_df[rule.id].isna().tolist() == [False, True, True, False]

    @pytest.mark.parametrize(
        "payload_ids, result_ids",
        [
            ([10, 11, 12, 13, 14], [10, 11, 12, 13, 14]),
            ([10, 10, 12, 13, 14], [10, 10, 12, 13, 14]),  # a repeated id marks every row holding it
            ([10, 11, 12, 13, 14], [14, 13, 12, 11, 10]),
            ([10, 11, 12, 13, 14], [10, 11, 12, 13]),
            ([14, 13, 12, 11, 10], [14, 13, 12, 11, 10]),
        ],
        ids=["same order", "repeated id", "result reversed", "result lacks an id", "descending ids"],
    )
    @pytest.mark.parametrize("source", [["a", "b", "a", "a", "b"], ["a", "b", "a", None, "b"]],
                             ids=["complete source", "source with a missing value"])
    def test_integer_scoring_ids_mark_as_the_reference(self, payload_ids, result_ids, source):
        rule = learnt(pair_table(2))
        payload = pd.DataFrame({"s": source, "t": ["x", "x", "y", "x", "x"], "scoring_id": payload_ids})
        ours = pd.DataFrame({"scoring_id": result_ids})
        ref = ours.copy()
        assert rule.check_violations(payload, ours) == reference_check(rule.to_json(), payload.dropna(), ref)
        pd.testing.assert_frame_equal(ours, ref)

    def test_existing_result_column_keeps_other_values(self):
        rule = learnt(pair_table(2))
        payload = payload_of(["a", "b"], ["x", "x"])
        result_df = payload[["scoring_id"]].copy()
        result_df[rule.id] = 0
        rule.check_violations(payload, result_df)
        assert result_df[rule.id].tolist() == [1, 0]

    def test_repeated_index_labels(self):
        rule = learnt(pair_table(2))
        payload = payload_of(["a", "a", "b", "a"], ["x", "y", "x", "x"], index=[3, 3, 3, 4])
        result_df = payload[["scoring_id"]].copy()
        assert rule.check_violations(payload, result_df) != {}
        assert marked(result_df, rule) == ["id0", "id3"]

    def test_restored_envelope_without_pairs_checks_nothing(self):
        unlearnt = learnt(pair_table(3))
        rule = PairCooccurrenceRule()
        rule.from_json(json.loads(json.dumps(unlearnt.to_json())))
        assert rule.rare_combinations is None and rule.constraint_learned is True
        payload = payload_of(["a"], ["x"])
        result_df = payload[["scoring_id"]].copy()
        assert rule.check_violations(payload, result_df) == {}
        assert list(result_df.columns) == ["scoring_id"]

    def test_entry_without_target_values_is_a_type_error(self):
        # A stored entry without it is refused at load; one made so in code fails at the check.
        with pytest.raises(ValueError, match=r'has no key "target_values" in content\.rare_combinations\[0\]'):
            restored([{"source_value": "a"}])
        rule = restored([{"source_value": "a", "target_values": ["x"]}])
        del rule.rare_combinations[0]["target_values"]
        with pytest.raises(TypeError):
            rule.check_violations(payload_of(["a"], ["x"]), pd.DataFrame({"scoring_id": ["id0"]}))

    def test_payload_without_scoring_id_fails_even_without_a_match(self):
        rule = restored([{"source_value": "a", "target_values": ["x"]}])
        with pytest.raises(KeyError):
            rule.check_violations(pd.DataFrame({"s": ["b"], "t": ["y"]}), pd.DataFrame())

    def test_result_without_scoring_id_fails_only_when_marking(self):
        rule = restored([{"source_value": "a", "target_values": ["x"]}])
        assert rule.check_violations(payload_of(["b"], ["y"]), pd.DataFrame()) == {}
        with pytest.raises(KeyError):
            rule.check_violations(payload_of(["a"], ["x"]), pd.DataFrame({"other": [1]}))

    # Stored pairs few enough for a table of every pair, and too many for one.
    @pytest.mark.parametrize("stored, pair", [
        ([{"source_value": "a", "target_values": ["x"]}], ("a", "x")),
        ([{"source_value": f"c{c}", "target_values": [f"d{c}"]} for c in range(2500)], ("c7", "d7")),
    ], ids=["few stored pairs", "many stored pairs"])
    @pytest.mark.parametrize("result_df, given", [
        (None, "None: pass the frame"),
        (pd.Series(["id0", "id1"], name="scoring_id"), "a pandas.Series"),
        ({"scoring_id": ["id0", "id1"]}, "a dict"),
    ], ids=["None", "a Series", "a dict"])
    @pytest.mark.parametrize("rare", [False, True], ids=["no rare pair", "a rare pair"])
    def test_result_that_is_no_frame_is_refused_only_where_a_row_is_marked(self, stored, pair, result_df, given,
                                                                          rare):
        rule = restored(stored)
        payload = payload_of([pair[0], pair[0]], ["other", pair[1] if rare else "other"])
        before = copy.deepcopy(result_df)
        for check in (rule.check_violations, rule._check_violations):
            if rare:
                with pytest.raises(TypeError, match=rf"^Argument 'result_df' takes a pandas DataFrame, not {given}\.?$"):
                    check(payload, result_df)
            else:
                assert check(payload, result_df) == {}
            if isinstance(before, pd.Series):
                pd.testing.assert_series_equal(result_df, before)
            else:
                assert result_df == before

    def test_missing_rule_column_raises_key_error(self):
        rule = learnt(pair_table(2))
        with pytest.raises(KeyError):
            rule.check_violations(pd.DataFrame({"s": ["a"], "scoring_id": [1]}), pd.DataFrame())

    @pytest.mark.parametrize(
        "table, source, target, rows",
        [
            (pair_table(2), ["a", "a", "b"], ["x", "y", "x"], ["id0"]),
            (mixed_table(), [1, "a", "a", 2.5, "1", 1.0, "b"], ["f", 7, "7", "f", "f", "f", "v"],
             ["id0", "id1", "id3", "id5"]),
        ],
        ids=["texts", "numbers beside texts"],
    )
    def test_json_round_trip_marks_the_same_rows(self, table, source, target, rows):
        rule = learnt(table)
        back = PairCooccurrenceRule()
        back.from_json(json.loads(json.dumps(rule.to_json())))
        assert (back.id, back.columns, back.content) == (rule.id, rule.columns, rule.content)
        assert (back.src_col_name, back.trgt_col_name) == ("s", "t")
        payload = payload_of(pd.Series(source, dtype=object), pd.Series(target, dtype=object))
        a, b = payload[["scoring_id"]].copy(), payload[["scoring_id"]].copy()
        assert rule.check_violations(payload, a) == back.check_violations(payload, b)
        pd.testing.assert_frame_equal(a, b)
        assert marked(a, rule) == rows

    def test_a_batch_rare_pair_rule_loads_and_is_checked_here(self):
        # The batch rule has no check of its own; its serialised rule is read by this one.
        from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import (
            PairCooccurrenceRule as BatchPairRule,
        )

        content = {"source_column": "s", "target_column": "t",
                   "rare_combinations": [{"source_value": "b", "target_values": [2]},
                                         {"source_value": "a", "target_values": [1, 3]}]}
        batch = BatchPairRule()
        batch.from_json({"name": "pair_cooccurrence_rule", "id": "batch-1", "kind": "two_column",
                         "columns": ["s", "t"], "content": content})
        doc = json.loads(json.dumps(batch.to_json()))
        rule = PairCooccurrenceRule()
        rule.from_json(doc)
        payload = payload_of(["a", "a", "b", "b", None], [1, 2, 2, 3, 1])
        ours, ref = payload[["scoring_id"]].copy(), payload[["scoring_id"]].copy()
        info = rule.check_violations(payload, ours)
        assert info == reference_check(doc, payload.dropna(subset=["s", "t"]), ref)
        assert info["batch-1"]["code"] == "ZKVDD9001E"
        pd.testing.assert_frame_equal(ours, ref)
        assert ours["batch-1"].notna().tolist() == [True, False, True, False, False]

    def test_from_json_requires_a_dict(self):
        with pytest.raises(TypeError, match="Argument 'json_obj' has incorrect type"):
            PairCooccurrenceRule().from_json([("id", "x")])

    def test_pickles_as_a_plain_class(self):
        rule = learnt(pair_table(2))
        back = pickle.loads(pickle.dumps(rule))
        assert type(back) is PairCooccurrenceRule and vars(back) == vars(rule)


class Opaque:
    """A value only Python can compare: equal to the text "x"."""

    def __eq__(self, other):
        return other == "x" or isinstance(other, Opaque)

    def __hash__(self):
        return hash("x")


# (stored source value, payload source column, case id) -> the payload cells equal to the stored value: by
# Python's `==`, and a stored text that is a number's own text also equals a number cell (not a truth
# value) of that number.
EQUALITY_CASES = [
    (1, pd.Series([1, 2, 1]), "int in int column"),
    (1, pd.Series([1.0, 1.5, np.nan]), "int in float column with nan"),
    (1, pd.Series([True, False, True]), "int in bool column"),
    (1, pd.Series(["1", 1, 1.0, True, np.int64(1), Decimal(1), [1], b"1"], dtype=object), "int in mixed objects"),
    (1.0, pd.Series([1, 2], dtype=np.int8), "float in int8 column"),
    (1.5, pd.Series([1, 2, 3]), "fraction in int column"),
    (1.5, pd.Series([1.5, 1.25], dtype=np.float32), "fraction in float32 column"),
    (True, pd.Series([1, 0, 1], dtype=np.uint16), "true in uint16 column"),
    (False, pd.Series([0.0, -0.0, 1.0]), "false in signed zeros"),
    ("1", pd.Series([1, 2]), "number text in int column"),
    ("1", pd.Series(["1", 1, np.str_("1"), "01", True, 1.0, Decimal(1)], dtype=object), "number text in mixed objects"),
    ("1", pd.Series([True, False]), "number text in bool column"),
    ("1", pd.Series([np.True_, np.float32(1), np.int8(1)], dtype=object), "number text in numpy scalars"),
    ("20", pd.Series([20.0, 21.0, np.nan]), "int text in float column"),
    ("18.0", pd.Series([18, 19], dtype=np.int8), "float text in int8 column"),
    ("18.0", pd.Series(["18", "18.0", 18], dtype=object), "float text in mixed objects"),
    ("020", pd.Series([20, 20.0]), "zero-led text in numbers"),
    ("é", pd.Series(["é", "e", "é"], dtype="string"), "accented text in string column"),
    ("b", pd.Series(["a", "b", "a"], dtype="category"), "text in category column"),
    (3, pd.Series([3, 1, 3], dtype="category"), "int in int category column"),
    (3, pd.Series([3, None, 4], dtype="Int64"), "int in nullable int column"),
    (2**70, pd.Series([2**70, 2**70 + 1, float(2**70)], dtype=object), "huge int in objects"),
    (2**70, pd.Series([float(2**70), 1e21]), "huge int in float column"),
    (2**64 - 1, pd.Series([2**64 - 1, 2**63], dtype=np.uint64), "uint64 max in uint64 column"),
    (float(2**63), pd.Series([2**63, 2**63 + 1], dtype=np.uint64), "two to the 63 in uint64 column"),
    (float("inf"), pd.Series([np.inf, -np.inf, 1.0]), "infinity in float column"),
    (Decimal("0.5"), pd.Series([0.5, 0.25]), "decimal in float column"),
    (Opaque(), pd.Series(["x", "y", 1], dtype=object), "opaque stored in objects"),
    ("x", pd.Series([Opaque(), "x", "y"], dtype=object), "text among opaque cells"),
]


def number_text_equal(stored, cell):
    if not isinstance(cell, numbers.Number) or isinstance(cell, (bool, np.bool_)):
        return False
    number = number_of_text(stored)
    return number is not None and number == cell


class TestEquality:
    @pytest.mark.parametrize("stored, column", [pytest.param(s, c, id=name) for s, c, name in EQUALITY_CASES])
    def test_cells_match_by_pythons_equality(self, stored, column):
        rule = restored([{"source_value": stored, "target_values": ["t"]}])
        payload = pd.DataFrame({"s": column, "t": "t", "scoring_id": range(len(column))})
        result_df = payload[["scoring_id"]].copy()
        expected = [
            i for i, cell in enumerate(column.tolist())
            if not pd.isna(cell) is True and not isinstance(cell, list)
            and (bool(cell == stored) is True or number_text_equal(stored, cell))
        ]  # fmt: skip
        info = rule._check_violations(payload, result_df)
        assert (info != {}) == bool(expected)
        got = result_df.index[result_df[rule.id] == 1].tolist() if rule.id in result_df else []
        assert got == expected

    @pytest.mark.parametrize(
        "combinations, source, target, marked_rows",
        [
            pytest.param([{"source_value": "20", "target_values": ["x"]}], [20.0, 21.0, 20], ["x", "x", "x"],
                         [0, 2], id="text-source-meets-numbers"),
            pytest.param([{"source_value": "a", "target_values": ["3", "4.5"]}], ["a", "a", "a"], [3, 4.5, 4],
                         [0, 1], id="text-targets-meet-numbers"),
            pytest.param(
                [{"source_value": 1, "target_values": ["x"]}, {"source_value": "1", "target_values": ["y"]}],
                [1, 1, "1"], ["x", "y", "y"], [0, 2], id="a-stored-number-takes-its-cells",
            ),
            pytest.param([{"source_value": "1", "target_values": ["x"]}], [True, 1, "1"], ["x", "x", "x"],
                         [1, 2], id="truth-values-are-no-numbers"),
        ],
    )
    def test_stored_number_texts_meet_number_cells(self, combinations, source, target, marked_rows):
        # A batch rule learnt on a text column stores texts, where pandas may read the payload as numbers.
        rule = restored(combinations)
        payload = pd.DataFrame({"s": pd.Series(source, dtype=object), "t": target, "scoring_id": range(len(source))})
        ours, ref = payload[["scoring_id"]].copy(), payload[["scoring_id"]].copy()
        assert rule.check_violations(payload, ours) == reference_check(rule.to_json(), payload, ref)
        pd.testing.assert_frame_equal(ours, ref)
        assert marked(ours, rule) == marked_rows

    @pytest.mark.parametrize("stored, error", [(float("nan"), ValueError), (None, TypeError)])
    def test_a_stored_missing_value_is_refused(self, stored, error):
        # Learning never stores a missing value, and none would match a payload cell.
        for entries in ([{"source_value": stored, "target_values": ["t"]}],
                        [{"source_value": "a", "target_values": [stored]}]):
            with pytest.raises(error, match="rare_combinations\\[0\\]"):
                restored(entries)

    @pytest.mark.parametrize("seed", range(4), ids=[f"{2 + seed} sources seed {seed}" for seed in range(4)])
    def test_agrees_with_one_mask_per_pair_on_mixed_columns(self, seed):
        rng = np.random.default_rng(seed)
        pool = [0, 1, 2, 1.0, 2.5, True, False, "1", "a", "b", np.nan, None, "é", 3]
        n = 3000
        payload = pd.DataFrame(
            {
                "s": pd.Series([pool[i] for i in rng.integers(0, len(pool), n)], dtype=object),
                "t": pd.Series([pool[i] for i in rng.integers(0, len(pool), n)], dtype=object),
                "scoring_id": rng.permutation(n),
            },
            index=rng.integers(0, 50, n),
        )
        stored = [0, 1, 2.5, "1", "a", True, "é"]
        combos = [
            {"source_value": s, "target_values": [stored[j] for j in rng.choice(len(stored), 3, replace=False)]}
            for s in stored[: 2 + seed]
        ]
        rule = restored(combos)
        ours, ref = payload[["scoring_id"]].copy(), payload[["scoring_id"]].copy()
        assert rule.check_violations(payload, ours) == reference_check(rule.to_json(), payload, ref)
        pd.testing.assert_frame_equal(ours, ref)


INT64_MIN, INT64_MAX = np.iinfo(np.int64).min, np.iinfo(np.int64).max
INTEGER_CELLS = [INT64_MIN, INT64_MIN + 1, -4, -3, -1, 0, 1, 5, 6, 2**40, INT64_MAX - 1, INT64_MAX]


class TestIntegerColumns:
    """Integer cells are looked up in a direct table over the stored integers' range when it is small."""

    @pytest.mark.parametrize(
        "stored",
        [
            [-3, 0, 5],
            [INT64_MIN, INT64_MIN + 1],  # a small range at the bottom end
            [INT64_MAX - 1, INT64_MAX],  # ... and at the top end
            [INT64_MIN, INT64_MAX],  # too far apart for a table
            [0, 2**40],
            [7],  # every cell falls outside
        ],
        ids=["small range", "bottom end", "top end", "whole int64 range", "zero to two to the 40", "no cell stored"],
    )
    @pytest.mark.parametrize("dtype", [np.int64, np.int32])
    @pytest.mark.parametrize("source_kind", ["text", "integer"])
    def test_marks_as_the_reference(self, stored, dtype, source_kind):
        cells = [c for c in INTEGER_CELLS if np.iinfo(dtype).min <= c <= np.iinfo(dtype).max]
        n = len(cells) * 3
        sources = ["a", "b", "a"] if source_kind == "text" else [INT64_MAX, -2, INT64_MAX]
        payload = pd.DataFrame(
            {
                "s": pd.Series([sources[i % 3] for i in range(n)], dtype=object if source_kind == "text" else np.int64),
                "t": np.array([cells[i % len(cells)] for i in range(n)], dtype=dtype),
                "scoring_id": np.arange(n),
            }
        )
        rule = restored([{"source_value": sources[0], "target_values": stored}])
        ours, ref = payload[["scoring_id"]].copy(), payload[["scoring_id"]].copy()
        assert rule.check_violations(payload, ours) == reference_check(rule.to_json(), payload, ref)
        pd.testing.assert_frame_equal(ours, ref)
        expected = sum(1 for i in range(n) if i % 3 != 1 and cells[i % len(cells)] in stored)
        assert (int(ours[rule.id].notna().sum()) if rule.id in ours else 0) == expected


class TestWholePayloadCheck:
    """The rule's own check reads a payload with incomplete rows whole; the marks stay those of the drop."""

    def test_subclass_check_sees_only_complete_rows(self):
        seen = []

        class Recording(PairCooccurrenceRule):
            def _check_violations(self, payload, result_df):
                seen.append(len(payload))
                return super()._check_violations(payload, result_df)

        rule = Recording()
        rule.from_json(restored([{"source_value": "a", "target_values": ["x"]}]).to_json())
        payload = payload_of(["a", None, "a"], ["x", "x", np.nan])
        result_df = payload[["scoring_id"]].copy()
        assert rule.check_violations(payload, result_df) != {}
        assert seen == [1] and marked(result_df, rule) == ["id0"]

    def test_malformed_pairs_fail_only_with_a_complete_row(self):
        rule = restored([{"source_value": "a", "target_values": ["x"]}])
        del rule.rare_combinations[0]["target_values"]
        assert rule.check_violations(payload_of([None, "a"], ["x", None]), pd.DataFrame()) == {}
        with pytest.raises(TypeError):
            rule.check_violations(payload_of([None, "a"], ["x", "x"]), pd.DataFrame({"scoring_id": ["id1"]}))

    @pytest.mark.parametrize("inf_is_missing", [False, True], ids=["infinity a value", "infinity missing"])
    def test_infinity_follows_the_missing_value_setting(self, inf_is_missing):
        rule = restored([{"source_value": "a", "target_values": [float("inf"), 2.5]}])
        payload = pd.DataFrame({"s": ["a", "a", "a"], "t": [np.inf, 2.5, -np.inf], "scoring_id": [1, 2, 3]})
        result_df = payload[["scoring_id"]].copy()
        with pd.option_context("mode.use_inf_as_na", inf_is_missing):
            rule.check_violations(payload, result_df)
        assert result_df[rule.id].notna().tolist() == [not inf_is_missing, True, False]

    @pytest.mark.parametrize("existing", [False, True], ids=["new result column", "existing result column"])
    def test_result_column_as_the_indexer_leaves_it(self, existing):
        rule = restored([{"source_value": "a", "target_values": ["x"]}])
        payload = payload_of(["a", "b", "a", None], ["x", "x", "y", "x"])
        payload["scoring_id"] = [10, 11, 12, 13]
        ours = payload[["scoring_id"]].copy()
        if existing:
            ours[rule.id] = 0
        ref = ours.copy()
        ref.loc[[True, False, False, False], rule.id] = 1
        rule.check_violations(payload, ours)
        pd.testing.assert_frame_equal(ours, ref)

    def test_distinct_cell_objects_and_many_categories(self):
        # Every cell is its own object, and the sources outnumber what a flag table of all pairs holds.
        n = 20000
        rng = np.random.default_rng(3)
        codes = rng.integers(0, 2500, n)
        payload = pd.DataFrame(
            {
                "s": pd.Series([f"c{c}" for c in codes], dtype=object),
                "t": pd.Series([f"d{(c * 7) % 2500}" if i % 5 else "other" for i, c in enumerate(codes)], dtype=object),
                "scoring_id": rng.permutation(n),
            }
        )
        combos = [{"source_value": f"c{c}", "target_values": [f"d{(c * 7) % 2500}"]} for c in range(0, 2500)]
        for few in (combos[:50], combos):
            rule = restored(few)
            ours, ref = payload[["scoring_id"]].copy(), payload[["scoring_id"]].copy()
            assert rule.check_violations(payload, ours) == reference_check(rule.to_json(), payload, ref)
            pd.testing.assert_frame_equal(ours, ref)
