"""Stored documents edited by hand, across the batch rule set and the seven rule kinds of both packages: a
key spelt near one that is read is refused (ValueError), a value of the wrong type is refused (TypeError),
both before the rule or rule set changes; documents that lack a key without a near spelling, or hold keys
nothing reads, still load; and a check that lacks a content key or a payload column names the rule."""
import copy
import re

import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import PairCooccurrenceRule as BatchPairRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from service.core.constraints.value_spread_rule import ValueSpreadRule

PAIRS = {"source_column": "s", "target_column": "t", "rare_combinations": [{"source_value": "a", "target_values": ["x"]}]}
LIMITS = {"distribution": "norm", "lower": 0.0, "upper": 10.0}


def envelope(name, rule_id, kind, columns, content):
    return {"name": name, "id": rule_id, "kind": kind, "columns": columns, "content": content}


VALUE_BAND = envelope("value_band_rule", "vb", "single_column", ["x"], {"ranges": {"0": 10, "10": 10, "20": 10}})
# The rule's class, a document it loads, and a payload its check reads (with "scoring_id" for the service).
KINDS = {
    "value band": (ValueBandRule, VALUE_BAND, "batch"),
    "label share": (LabelShareRule, envelope("label_share_rule", "ls", "single_column", ["s"],
                                             {"frequency_distribution": {"a": 5, "b": 5}}), "batch"),
    "grouped band": (GroupedBandRule, envelope("grouped_band_rule", "gb", "two_column", ["s", "x"], {
        "source_column": "s", "target_column": "x", "ranges": {"a": [{"min": 0, "max": 10, "count": 5}]}}), "batch"),
    "batch pair": (BatchPairRule, envelope("pair_cooccurrence_rule", "bp", "two_column", ["s", "t"], PAIRS), None),
    "service pair": (PairCooccurrenceRule, envelope("pair_cooccurrence_rule", "sp", "two_column", ["s", "t"], PAIRS),
                     "service"),
    "grouped spread": (GroupedSpreadRule, envelope("grouped_spread_rule", "gs", "two_column", ["s", "x"], {
        "source_column": "s", "target_column": "x", "distribution": {"a": LIMITS}}), "service"),
    "value spread": (ValueSpreadRule, envelope("value_spread_rule", "vs", "single_column", ["x"],
                                               {"distribution": LIMITS}), "service"),
    "rule set": (FeatureRuleSet, {"id": "set", "version": "0.02_batch", "columns": [], "constraints": [VALUE_BAND],
                                  "user_inputs": {}}, None),
}
PAYLOAD = pd.DataFrame({"s": ["a", "b"], "x": [5.0, 500.0], "t": ["x", "y"], "scoring_id": [1, 2]})


def check(rule, how, payload):
    if how == "batch":
        rule._check_violations(payload, pd.DataFrame({rule.id: False}, index=payload.index))
    else:
        rule.check_violations(payload, payload[["scoring_id"]].copy())


def rename(path, new):
    """Moves the value at `path` (keys from the document's top) to the key `new` beside it."""
    def edit(doc):
        *parents, last = path
        node = doc
        for key in parents:
            node = node[key]
        node[new] = node.pop(last)
    return edit


def put(path, value):
    def edit(doc):
        *parents, last = path
        node = doc
        for key in parents:
            node = node[key]
        node[last] = value
    return edit


def near(wanted, held):
    return ValueError, [f'has no {"content key" if wanted not in ("constraints", "name", "columns") else "key"} '
                        f'"{wanted}" but has "{held}": correct the key\'s spelling.']


C, R = ("content",), ("constraints", 0)
# (label, kind, edit of the document, when the error comes: "load" or "check", (error type, texts it holds))
# Each refusal also names the rule's id and name (checked below for the rules).
CASES = [
    # A key spelt near one that is read.
    ("set: constraints misspelt", "rule set", rename(("constraints",), "constriants"), "load",
     near("constraints", "constriants")),
    ("set: a rule's content key misspelt", "rule set", rename(R + C + ("ranges",), "range"), "load",
     (ValueError, ["value band rule 'vb' (value_band_rule) has no content key \"ranges\" but has \"range\""])),
    ("set: a rule's name misspelt", "rule set", rename(R + ("name",), "nmae"), "load", near("name", "nmae")),
    ("value band: ranges", "value band", rename(C + ("ranges",), "range"), "load", near("ranges", "range")),
    ("label share: frequency_distribution", "label share", rename(C + ("frequency_distribution",), "frequency_distributon"),
     "load", near("frequency_distribution", "frequency_distributon")),
    ("grouped band: source_column", "grouped band", rename(C + ("source_column",), "source_colum"), "load",
     near("source_column", "source_colum")),
    ("grouped band: a band's min", "grouped band", rename(C + ("ranges", "a", 0, "min"), "mni"), "load",
     (ValueError, ["band 0 of category 'a'", 'has no key "min" but has "mni"'])),
    ("batch pair: rare_combinations", "batch pair", rename(C + ("rare_combinations",), "rare_combination"), "load",
     near("rare_combinations", "rare_combination")),
    ("service pair: an entry's target_values", "service pair",
     rename(C + ("rare_combinations", 0, "target_values"), "target_value"), "load",
     (ValueError, ["entry 0", 'has no key "target_values" but has "target_value"'])),
    ("grouped spread: distribution", "grouped spread", rename(C + ("distribution",), "distrbution"), "load",
     near("distribution", "distrbution")),
    ("value spread: distribution", "value spread", rename(C + ("distribution",), "distrbution"), "load",
     near("distribution", "distrbution")),
    ("value spread: envelope columns", "value spread", rename(("columns",), "colums"), "load", near("columns", "colums")),
    # A value of the wrong type.
    ("set: constraints no list", "rule set", put(("constraints",), {"vb": VALUE_BAND}), "load",
     (TypeError, ["constraints document 'set'", '"constraints"', "{'vb': "])),
    ("set: a rule no mapping", "rule set", put(("constraints",), [5]), "load",
     (TypeError, ["constraints document 'set'", "holds 5 (int) as element 0"])),
    ("set: options no mapping", "rule set", put(("user_inputs",), "fast"), "load",
     (TypeError, ['"user_inputs"', "'fast'"])),
    ("set: a rule's count as text", "rule set", put(R + C + ("ranges", "0"), "45,0"), "load",
     (TypeError, ["value band rule 'vb' (value_band_rule)", "'45,0' (str)", '"ranges"'])),
    ("value band: a count as text", "value band", put(C + ("ranges", "10"), "10"), "load",
     (TypeError, ["'10' (str) as the row count of bucket edge '10'", '"ranges"'])),
    ("value band: columns as text", "value band", put(("columns",), "x"), "load", (TypeError, ["'x' (str)", '"columns"'])),
    ("label share: a count as text", "label share", put(C + ("frequency_distribution", "a"), "5"), "load",
     (TypeError, ["'5' (str)", '"frequency_distribution"'])),
    ("grouped band: a limit as text", "grouped band", put(C + ("ranges", "a", 0, "max"), "10"), "load",
     (TypeError, ["'10' (str)", '"max" of band 0 of category \'a\''])),
    ("grouped band: bands no list", "grouped band", put(C + ("ranges", "a"), {"min": 0}), "load",
     (TypeError, ["as the bands of category 'a'"])),
    ("batch pair: entries no list", "batch pair", put(C + ("rare_combinations",), {"a": ["x"]}), "load",
     (TypeError, ['"rare_combinations"', "{'a': ['x']}"])),
    ("service pair: target values as text", "service pair", put(C + ("rare_combinations", 0, "target_values"), "x"),
     "load", (TypeError, ["'x' (str)", '"target_values" of entry 0'])),
    ("grouped spread: a column name no text", "grouped spread", put(C + ("source_column",), 5), "load",
     (TypeError, ["5 (int)", '"source_column"'])),
    ("grouped spread: distribution no mapping", "grouped spread", put(C + ("distribution",), [LIMITS]), "load",
     (TypeError, ['"distribution"', "(list)"])),
    ("value spread: content no mapping", "value spread", put(("content",), "abc"), "load",
     (TypeError, ["'abc' (str)", '"content"'])),
    ("value spread: a limit as text, at the check", "value spread", put(C + ("distribution", "upper"), "45,0"), "check",
     (TypeError, ["value spread rule 'vs' (value_spread_rule)", 'content key "distribution"', "'upper': '45,0'"])),
    ("grouped spread: a limit as text, at the check", "grouped spread",
     put(C + ("distribution", "a", "lower"), "0,0"), "check",
     (TypeError, ["grouped spread rule 'gs' (grouped_spread_rule)", "category 'a'", "'lower': '0,0'"])),
    # A key still absent when the check needs it, and a payload column the check needs.
    ("value band: no ranges at the check", "value band", put(("content",), {}), "check",
     (KeyError, ["value band rule 'vb' (value_band_rule) has no content key \"ranges\""])),
    ("label share: no frequency_distribution at the check", "label share", put(("content",), {"note": 1}), "check",
     (KeyError, ["label share rule 'ls' (label_share_rule) has no content key \"frequency_distribution\""])),
    ("grouped band: a band without max at the check", "grouped band", rename(C + ("ranges", "a", 0, "max"), "top"),
     "check", (KeyError, ["grouped band rule 'gb' (grouped_band_rule)", 'has no key "max"'])),
    ("value band: a payload without the column", "value band", put(("columns",), ["county"]), "check",
     (KeyError, ["no column 'county', which value band rule 'vb' (value_band_rule) reads", "it holds 's', 'x'"])),
    ("label share: a payload without the column", "label share", put(("columns",), ["county"]), "check",
     (KeyError, ["no column 'county', which label share rule 'ls' (label_share_rule) reads"])),
    ("grouped band: a payload without the source", "grouped band", put(("columns",), ["county", "x"]), "check",
     (KeyError, ["no column 'county', which grouped band rule 'gb' (grouped_band_rule) reads"])),
    ("service pair: a payload without the target", "service pair", put(("columns",), ["s", "county"]), "check",
     (KeyError, ["no column 'county', which pair cooccurrence rule 'sp' (pair_cooccurrence_rule) reads"])),
    ("value spread: a payload without the column", "value spread", put(("columns",), ["county"]), "check",
     (KeyError, ["no column 'county', which value spread rule 'vs' (value_spread_rule) reads"])),
    # What keeps loading (None), and checks without error ("ok").
    ("set: no constraints", "rule set", lambda doc: doc.pop("constraints"), None, None),
    ("set: keys nothing reads", "rule set", put(("summary_stats",), {"rows": 3}), None, None),
    ("set: a rule with no content key", "rule set", put(R + ("content",), {}), None, None),
    ("label share: a key nothing reads", "label share", put(C + ("note",), "edited"), "ok", None),
    ("grouped band: a peer's key beside a band's count", "grouped band",
     rename(C + ("ranges", "a", 0, "count"), "count_actual"), "ok", None),
    ("batch pair: no pairs", "batch pair", put(("content",), {}), None, None),
    ("service pair: no pairs", "service pair", put(("content",), {}), "ok", None),
    ("grouped spread: target_column without source_column", "grouped spread",
     lambda doc: doc["content"].pop("source_column"), None, None),
    ("value spread: an unlearnt rule's empty content", "value spread", put(("content",), {}), "ok", None),
]


def state(target):
    return target.to_json() if isinstance(target, FeatureRuleSet) else copy.deepcopy(vars(target))


@pytest.mark.parametrize("label, kind, edit, when, error", CASES, ids=[row[0] for row in CASES])
def test_documents_edited_by_hand(label, kind, edit, when, error):
    cls, document, how = KINDS[kind]
    document = copy.deepcopy(document)
    edit(document)
    target = cls()
    before = state(target)
    if when == "load":  # refused by from_json
        with pytest.raises(error[0]) as raised:
            target.from_json(document)
        assert state(target) == before  # refused before anything is set
    else:
        target.from_json(document)
        if kind == "rule set":
            held = document.get("constraints", [])
            assert len(target.constraints) == len(held) and all(r.constraint_learned for r in target.constraints.values())
            return
        assert target.constraint_learned
        if when is None:
            return
        if when == "ok":
            check(target, how, PAYLOAD)
            return
        result = PAYLOAD[["scoring_id"]].copy() if how == "service" else pd.DataFrame({target.id: False}, index=PAYLOAD.index)
        with pytest.raises(error[0]) as raised:
            if how == "batch":
                target._check_violations(PAYLOAD, result)
            else:
                target.check_violations(PAYLOAD, result)
        # Refused before any mark is written.
        assert result.equals(PAYLOAD[["scoring_id"]] if how == "service" else pd.DataFrame({target.id: False}, index=PAYLOAD.index))
    text = raised.value.args[0] if error[0] is KeyError else str(raised.value)
    for fragment in error[1]:
        assert fragment in text, f"{fragment!r} not in {text!r}"
    if kind != "rule set":
        name = document.get("name", cls().name.value)
        assert re.search(rf"{name.replace('_', ' ')} '{document['id']}' \({name}\)", text), text
