"""Stored documents held to their declared forms: the batch rule set with its columns, the seven rule kinds
of both packages, the bases, and what they hold (bucket counts, bands, rare-pair entries, distribution
descriptors). One row per constraint a form declares: the edit breaks it, the reader refuses it with the
error type and a text naming the owner and the path, and the reader's object is left as it was. What the
forms let load keeps loading, and a learnt rule whose content lacks what its check reads is named at the
check, before any mark."""
import copy
import json
import re

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet
from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule as BatchBase
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import PairCooccurrenceRule as BatchPairRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from orvik_dralk_utils.drift.batch.util import constants as batch_constants
from service.core.constraints import constants as service_constants
from service.core.constraints.feature_rule import FeatureRule as ServiceBase
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from service.core.constraints.value_spread_rule import ValueSpreadRule

PAIRS = {"source_column": "s", "target_column": "t", "rare_combinations": [{"source_value": "a", "target_values": ["x"]}]}
LIMITS = {"distribution": "norm", "parameters": [5.0, 1.0], "ks_statistic": 0.02, "lower": 0.0, "upper": 10.0}


def envelope(name, rule_id, kind, columns, content):
    return {"name": name, "id": rule_id, "kind": kind, "columns": columns, "content": content}


VALUE_BAND = envelope("value_band_rule", "vb", "single_column", ["x"], {"ranges": {"0": 10, "10": 10, "20": 10}})
VALUE_SPREAD = envelope("value_spread_rule", "vs", "single_column", ["x"], {"distribution": LIMITS})
COLUMN = {"name": "x", "dtype": "numeric_continuous", "count": 30, "approx_count_distinct": 25, "sparse": False,
          "skip_learning": False, "min": 0.0, "max": 29.0, "mean": 14.5, "std": 8.8, "percentiles": [7.0, 14.5, 22.0],
          "bin_width": 10.0, "is_tails_discarded": False, "tail_thresholds": {"1%": 0.3, "99%": 28.7}}
# The reader, a document it loads, and how its check reads a payload ("batch", "service" or None).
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
    "value spread": (ValueSpreadRule, VALUE_SPREAD, "service"),
    "rule set": (FeatureRuleSet, {"id": "set", "version": "0.02_batch", "columns": [COLUMN], "constraints": [VALUE_BAND],
                                  "user_inputs": {}}, None),
    "column": (lambda: DataColumn("x", batch_constants.ColumnType.NUMERIC_CONTINUOUS), COLUMN, None),
    "categorical column": (lambda: DataColumn("x", batch_constants.ColumnType.CATEGORICAL), COLUMN, None),
    "batch base": (BatchBase, VALUE_BAND, None),
    "service base": (ServiceBase, VALUE_SPREAD, None),
}
PAYLOAD = pd.DataFrame({"s": ["a", "b"], "x": [5.0, 500.0], "t": ["x", "y"], "scoring_id": [1, 2]})


def at(path, action):
    def edit(doc):
        *parents, last = path
        node = doc
        for key in parents:
            node = node[key]
        action(node, last)
    return edit


def rename(path, new):
    """Moves the value at `path` (keys from the document's top) to the key `new` beside it."""
    return at(path, lambda node, last: node.__setitem__(new, node.pop(last)))


def put(path, value):
    return at(path, lambda node, last: node.__setitem__(last, value))


def drop(path):
    return at(path, lambda node, last: node.pop(last))


def near(wanted, held, where=""):
    return ValueError, [f'has no key "{wanted}"{" in " + where if where else ""} but has "{held}": '
                        "correct the key's spelling."]


def found(value, path, error=TypeError):
    """The refusal of `value` (as the text shows it) at `path`."""
    return error, [f"holds {value} at {path};", "Correct the stored document."]


C, R, K = ("content",), ("constraints", 0), ("columns", 0)
X = "columns[0] (column 'x')"  # the place of the set's column, as a refusal names it
D = C + ("distribution",)
NAN, INF = float("nan"), float("inf")


def many_edges(count, replaced):
    """Bucket edges "0" to str(count - 1), the edge at each position of `replaced` given its text instead."""
    return {replaced.get(i, str(i)): 1 for i in range(count)}


# (label, kind, edit of the document, (error type, texts the message holds))
REFUSED = [
    # The constraints document.
    ("set: key misspelt", "rule set", rename(("constraints",), "constriants"), near("constraints", "constriants")),
    ("set: key in another letter case", "rule set", rename(("constraints",), "Constraints"),
     near("constraints", "Constraints")),
    ("set: constraints no list", "rule set", put(("constraints",), {"vb": VALUE_BAND}),
     (TypeError, ["holds {'vb': {'name': 'value_band_rule'", "(dict) at constraints; it takes a list"])),
    ("set: a rule without an id", "rule set", drop(R + ("id",)),
     (ValueError, ['has no key "id" at constraints[0]; a rule of a set is stored under its id'])),
    ("set: a rule's id null", "rule set", put(R + ("id",), None), found("None (NoneType)", "constraints[0].id")),
    ("set: a rule's name spelt nmae", "rule set", rename(R + ("name",), "nmae"), near("name", "nmae", "constraints[0]")),
    # The version is tested with the text's endswith, which has always raised AttributeError for another value.
    ("set: version a number", "rule set", put(("version",), 2), found("2 (int)", "version", AttributeError)),
    ("set: version as Version", "rule set", rename(("version",), "Version"), near("version", "Version")),
    ("set: one column name twice", "rule set", lambda d: d["columns"].append(copy.deepcopy(d["columns"][0])),
     (ValueError, ["holds the name 'x' twice, at columns[0] and at columns[1]; each column of a set has a name of "
                   "its own"])),
    ("set: columns as text", "rule set", put(("columns",), "x"), found("'x' (str)", "columns")),
    ("set: a rule no mapping", "rule set", put(("constraints",), [5]), found("5 (int)", "constraints[0]")),
    ("set: options no mapping", "rule set", put(("user_inputs",), "fast"), found("'fast' (str)", "user_inputs")),
    ("set: id no text", "rule set", put(("id",), 5), found("5 (int)", "id")),
    ("set: one id twice", "rule set", lambda d: d["constraints"].append(copy.deepcopy(d["constraints"][0])),
     (ValueError, ["holds the id 'vb' twice, at constraints[0] and at constraints[1]"])),
    # The earlier place is named first, wherever the two are.
    ("set: one id twice after another rule", "rule set",
     put(("constraints",), [{**VALUE_BAND, "id": "other"}, VALUE_BAND, copy.deepcopy(VALUE_BAND)]),
     (ValueError, ["holds the id 'vb' twice, at constraints[1] and at constraints[2]"])),
    ("set: a rule's id as Id", "rule set", rename(R + ("id",), "Id"), near("id", "Id", "constraints[0]")),
    ("set: a rule's name no member", "rule set", put(R + ("name",), "Value_Band_Rule"),
     found("'Value_Band_Rule' (str)", "constraints[0].name", ValueError)),
    ("set: a rule's name of a service kind", "rule set", put(R + ("name",), "value_spread_rule"),
     found("'value_spread_rule' (str)", "constraints[0].name", ValueError)),
    ("set: a rule without a name", "rule set", drop(R + ("name",)),
     (ValueError, ['has no key "name" at constraints[0]'])),
    ("set: a rule's kind no member", "rule set", put(R + ("kind",), "SINGLE_COLUMN"),
     found("'SINGLE_COLUMN' (str)", "constraints[0].kind", ValueError)),
    ("set: a rule's bucket count negative", "rule set", put(R + C + ("ranges", "10"), -1),
     found("-1 (int)", 'constraints[0].content.ranges["10"]', ValueError)),
    # A column object of the set, named beside its place wherever its name is a text.
    ("column: dtype no member", "rule set", put(K + ("dtype",), "Numeric"),
     found("'Numeric' (str)", f"{X}.dtype", ValueError)),
    # A column without a name is built with None, which the column's constructor refuses with TypeError.
    ("column: name missing", "rule set", drop(K + ("name",)), (TypeError, ['has no key "name" in columns[0]'])),
    ("column: dtype missing", "rule set", drop(K + ("dtype",)), (ValueError, [f'has no key "dtype" in {X}'])),
    ("column: learnt continuous without percentiles", "rule set", drop(K + ("percentiles",)),
     (ValueError, [f'has no key "percentiles" in {X}; a learnt continuous column'])),
    ("column: a count a NumPy truth value", "rule set", put(K + ("count",), np.True_),
     found("True (numpy.bool_)", f"{X}.count")),
    ("column: a limit a NumPy truth value", "rule set", put(K + ("max",), np.False_),
     found("False (numpy.bool_)", f"{X}.max")),
    # An array has __index__ as NumPy's integers do; of one integer it would pass for a count.
    ("column: a count a NumPy array of one integer", "rule set", put(K + ("count",), np.array([93])),
     found("array([93]) (numpy.ndarray)", f"{X}.count")),
    ("column: a count a NumPy array of no dimension", "rule set", put(K + ("count",), np.array(93)),
     found("array(93) (numpy.ndarray)", f"{X}.count")),
    ("column: a limit a NumPy array", "rule set", put(K + ("max",), np.array([[29.0]])),
     found("array([[29.]]) (numpy.ndarray)", f"{X}.max")),
    ("column: an integer limit beyond a double", "rule set", put(K + ("max",), 10 ** 400),
     (ValueError, [f"(int) at {X}.max; it takes a finite number. Correct"])),
    ("column: name no text", "rule set", put(K + ("name",), 5), found("5 (int)", "columns[0].name")),
    ("column: count as text", "rule set", put(K + ("count",), "93"), found("'93' (str)", f"{X}.count")),
    ("column: count a truth value", "rule set", put(K + ("count",), True), found("True (bool)", f"{X}.count")),
    ("column: count negative", "rule set", put(K + ("count",), -3), found("-3 (int)", f"{X}.count", ValueError)),
    ("column: count misspelt", "rule set", rename(K + ("count",), "coutn"), near("count", "coutn", X)),
    ("column: min above max", "rule set", put(K + ("min",), 40.0),
     (ValueError, [f'holds "min" 40.0 above "max" 29.0 at {X}'])),
    ("column: a limit NaN", "rule set", put(K + ("max",), NAN), found("nan (float)", f"{X}.max", ValueError)),
    ("column: two percentiles", "rule set", put(K + ("percentiles",), [1.0, 2.0]),
     found("[1.0, 2.0] (list)", f"{X}.percentiles", ValueError)),
    ("column: a percentile null", "rule set", put(K + ("percentiles",), [None, 14.5, 22.0]),
     found("None (NoneType)", f"{X}.percentiles[0]")),
    ("column: a flag as text", "rule set", put(K + ("sparse",), "no"), found("'no' (str)", f"{X}.sparse")),
    ("column: a tail statistic as text", "rule set", put(K + ("tail_thresholds", "1%"), "0.3"),
     found("'0.3' (str)", f'{X}.tail_thresholds["1%"]')),
    ("column: the second of two, named", "rule set",
     lambda d: d["columns"].append({**copy.deepcopy(COLUMN), "name": "bill_length_mm", "count": "342"}),
     found("'342' (str)", "columns[1] (column 'bill_length_mm').count")),
    ("column: a key misspelt in the second of two", "rule set",
     lambda d: d["columns"].append({**{k: v for k, v in COLUMN.items() if k != "dtype"}, "name": "bill_length_mm",
                                    "Dtype": "numeric_continuous"}),
     near("dtype", "Dtype", "columns[1] (column 'bill_length_mm')")),
    ("column: from_json of the column itself", "column", put(("count",), "93"), found("'93' (str)", "count")),
    # The envelope of the seven kinds.
    ("value band: another kind's name", "value band", put(("name",), "label_share_rule"),
     found("'label_share_rule' (str)", "name", ValueError)),
    ("service pair: a grouped spread document", "service pair",
     lambda d: d.update(copy.deepcopy(KINDS["grouped spread"][1])),
     found("'grouped_spread_rule' (str)", "name", ValueError)),
    ("value band: kind of two columns", "value band", put(("kind",), "two_column"),
     found("'two_column' (str)", "kind", ValueError)),
    ("value band: kind missing", "value band", drop(("kind",)), (ValueError, ['has no key "kind";'])),
    ("value band: two columns", "value band", put(("columns",), ["x", "y"]),
     found("['x', 'y'] (list)", "columns", ValueError)),
    ("value spread: learnt with no columns", "value spread", put(("columns",), []),
     (ValueError, ["holds [] at columns; a rule with a content holds its 1 column name there"])),
    ("grouped spread: learnt with a null column", "grouped spread", put(("columns",), ["s", None]),
     (ValueError, ["holds ['s', None] at columns;"])),
    ("value band: columns as text", "value band", put(("columns",), "x"), found("'x' (str)", "columns")),
    ("value band: a column no text", "value band", put(("columns",), [3]), found("3 (int)", "columns[0]")),
    ("value band: columns misspelt", "value band", rename(("columns",), "colums"), near("columns", "colums")),
    ("value spread: content no mapping", "value spread", put(("content",), "abc"), found("'abc' (str)", "content")),
    ("value band: columns a tuple", "value band", put(("columns",), ("x",)), found("('x',) (tuple)", "columns")),
    ("value band: an id that is no text", "value band", put(("id",), True),
     (TypeError, ["value band rule without a usable id (value_band_rule) holds True (bool) at id"])),
    ("value spread: distribution beside content", "value spread",
     lambda d: d.update(distribution=d.pop("content")["distribution"], content={}),
     (ValueError, ['holds the key "distribution" at the document\'s top, one level above its place at '
                   'content.distribution'])),
    ("grouped spread: columns inside the content", "grouped spread", lambda d: d["content"].update(columns=d.pop("columns")),
     (ValueError, ['holds the key "columns" in content, one level below its place at columns'])),
    ("batch base: columns as text", "batch base", put(("columns",), "x"), found("'x' (str)", "columns")),
    ("service base: content no mapping", "service base", put(("content",), [1]), found("[1] (list)", "content")),
    ("service base: kind no member", "service base", put(("kind",), "one"), found("'one' (str)", "kind", ValueError)),
    # Value band: bucket counts.
    ("value band: ranges misspelt", "value band", rename(C + ("ranges",), "range"), near("ranges", "range", "content")),
    ("value band: ranges null", "value band", put(C + ("ranges",), None), found("None (NoneType)", "content.ranges")),
    ("value band: ranges a list", "value band", put(C + ("ranges",), [10, 10]), found("[10, 10] (list)", "content.ranges")),
    ("value band: a count as text", "value band", put(C + ("ranges", "10"), "10"),
     found("'10' (str)", 'content.ranges["10"]')),
    ("value band: a count NaN", "value band", put(C + ("ranges", "10"), NAN),
     found("nan (float)", 'content.ranges["10"]', ValueError)),
    ("value band: a count infinite", "value band", put(C + ("ranges", "10"), float("1e400")),
     found("inf (float)", 'content.ranges["10"]', ValueError)),
    # A value error ends with what the count may be: nothing of the type it is not.
    ("value band: a count negative", "value band", put(C + ("ranges", "10"), -5),
     (ValueError, ['holds -5 (int) at content.ranges["10"]; a row count is a whole number from 0 to 2**63 - 1. '
                   "Correct"])),
    ("value band: a count not whole", "value band", put(C + ("ranges", "10"), 2.5),
     (ValueError, ['holds 2.5 (float) at content.ranges["10"]; a row count is a whole number from 0 to 2**63 - 1. '
                   "Correct"])),
    ("value band: a count above 2**63 - 1", "value band", put(C + ("ranges", "10"), 2 ** 63),
     found(f"{2 ** 63} (int)", 'content.ranges["10"]', ValueError)),
    ("value band: a count of 2.0**63, one past the largest", "value band", put(C + ("ranges", "10"), 2.0 ** 63),
     found(f"{2.0 ** 63!r} (float)", 'content.ranges["10"]', ValueError)),
    ("value band: a count beyond a double", "value band", put(C + ("ranges", "10"), 10 ** 400),
     (ValueError, ['(int) at content.ranges["10"]; a row count is a whole number'])),
    ("value band: a count a NumPy truth value", "value band", put(C + ("ranges", "10"), np.True_),
     found("True (numpy.bool_)", 'content.ranges["10"]')),
    ("value band: a count a NumPy array", "value band", put(C + ("ranges", "10"), np.array([5, 6])),
     found("array([5, 6]) (numpy.ndarray)", 'content.ranges["10"]')),
    ("value band: one edge twice as text", "value band", rename(C + ("ranges", "10"), "0.0"),
     (ValueError, ['holds the keys "0" and "0.0", one number twice at content.ranges; each bucket edge is a number '
                   "of its own"])),
    ("value band: one edge twice as numbers", "value band", put(C + ("ranges",), {10: 5, "10.0": 5, "20": 5}),
     (ValueError, ['holds the keys 10 and "10.0", one number twice at content.ranges'])),
    # Among many edges, the refusal names the first edge that repeats an earlier one and that earlier one.
    ("value band: one edge twice among 100,000", "value band",
     put(C + ("ranges",), many_edges(100_000, {99_998: "7.0", 99_999: "3.0"})),
     (ValueError, ['holds the keys "7" and "7.0", one number twice at content.ranges'])),
    ("value band: the two zeros among 100,000", "value band", put(C + ("ranges",), many_edges(100_000, {60_000: "-0.0"})),
     (ValueError, ['holds the keys "0" and "-0.0", one number twice at content.ranges'])),
    ("value band: a count a truth value", "value band", put(C + ("ranges", "10"), True),
     found("True (bool)", 'content.ranges["10"]')),
    ("value band: an edge no number", "value band", rename(C + ("ranges", "10"), "ten"),
     (ValueError, ["holds the key 'ten' (str) at content.ranges[\"ten\"]; a bucket edge is a finite number"])),
    ("value band: an edge infinite", "value band", rename(C + ("ranges", "10"), "Infinity"),
     (ValueError, ["holds the key 'Infinity' (str)"])),
    # Label share: category counts.
    ("label share: misspelt", "label share", rename(C + ("frequency_distribution",), "frequency_distributon"),
     near("frequency_distribution", "frequency_distributon", "content")),
    ("label share: a list", "label share", put(C + ("frequency_distribution",), ["a", "b"]),
     found("['a', 'b'] (list)", "content.frequency_distribution")),
    ("label share: null", "label share", put(C + ("frequency_distribution",), None),
     found("None (NoneType)", "content.frequency_distribution")),
    ("label share: a count infinite", "label share", put(C + ("frequency_distribution", "a"), INF),
     found("inf (float)", 'content.frequency_distribution["a"]', ValueError)),
    ("label share: a count as text", "label share", put(C + ("frequency_distribution", "a"), "5"),
     found("'5' (str)", 'content.frequency_distribution["a"]')),
    # Grouped band: bands.
    ("grouped band: ranges as range", "grouped band", rename(C + ("ranges",), "range"),
     near("ranges", "range", "content")),
    ("grouped band: source_column misspelt", "grouped band", rename(C + ("source_column",), "source_colum"),
     near("source_column", "source_colum", "content")),
    ("grouped band: target_column a number", "grouped band", put(C + ("target_column",), 5),
     found("5 (int)", "content.target_column")),
    ("grouped band: other columns than the content's", "grouped band", put(("columns",), ["county", "x"]),
     (ValueError, ["holds 's' at content.source_column, but 'county' at columns[0]; the content's \"source_column\" "
                   "is the rule's first column"])),
    ("grouped band: another target than the content's", "grouped band", put(("columns",), ["s", "y"]),
     (ValueError, ["holds 'x' at content.target_column, but 'y' at columns[1]; the content's \"target_column\" "
                   "is the rule's second column"])),
    ("grouped band: a band without min", "grouped band", drop(C + ("ranges", "a", 0, "min")),
     (ValueError, ['has no key "min" in content.ranges["a"][0]'])),
    ("grouped band: a band without max", "grouped band", drop(C + ("ranges", "a", 0, "max")),
     (ValueError, ['has no key "max" in content.ranges["a"][0]'])),
    ("grouped band: a band's count negative", "grouped band", put(C + ("ranges", "a", 0, "count"), -5),
     found("-5 (int)", 'content.ranges["a"][0].count', ValueError)),
    ("grouped band: a band's count not whole", "grouped band", put(C + ("ranges", "a", 0, "count"), 2.5),
     found("2.5 (float)", 'content.ranges["a"][0].count', ValueError)),
    ("grouped band: a band's limit a NumPy truth value", "grouped band", put(C + ("ranges", "a", 0, "max"), np.True_),
     found("True (numpy.bool_)", 'content.ranges["a"][0].max')),
    ("grouped band: a band's limit beyond a double", "grouped band", put(C + ("ranges", "a", 0, "max"), 10 ** 400),
     (ValueError, ['(int) at content.ranges["a"][0].max; it takes a finite number. Correct'])),
    ("grouped band: bands no list", "grouped band", put(C + ("ranges", "a"), {"min": 0}),
     found("{'min': 0} (dict)", 'content.ranges["a"]')),
    ("grouped band: a band's min misspelt", "grouped band", rename(C + ("ranges", "a", 0, "min"), "mni"),
     near("min", "mni", 'content.ranges["a"][0]')),
    ("grouped band: a band's min null", "grouped band", put(C + ("ranges", "a", 0, "min"), None),
     found("None (NoneType)", 'content.ranges["a"][0].min')),
    ("grouped band: a band's count as text", "grouped band", put(C + ("ranges", "a", 0, "count"), "5"),
     found("'5' (str)", 'content.ranges["a"][0].count')),
    ("grouped band: a band's limit as text", "grouped band", put(C + ("ranges", "a", 0, "max"), "10"),
     found("'10' (str)", 'content.ranges["a"][0].max')),
    ("grouped band: min above max", "grouped band", put(C + ("ranges", "a", 0, "min"), 11),
     (ValueError, ['holds "min" 11 above "max" 10 at content.ranges["a"][0]'])),
    # Rare pairs.
    ("batch pair: misspelt", "batch pair", rename(C + ("rare_combinations",), "rare_combination"),
     near("rare_combinations", "rare_combination", "content")),
    ("batch pair: entries no list", "batch pair", put(C + ("rare_combinations",), {"a": ["x"]}),
     found("{'a': ['x']} (dict)", "content.rare_combinations")),
    ("service pair: entries null", "service pair", put(C + ("rare_combinations",), None),
     found("None (NoneType)", "content.rare_combinations")),
    ("service pair: an entry no mapping", "service pair", put(C + ("rare_combinations", 0), ["a", "x"]),
     found("['a', 'x'] (list)", "content.rare_combinations[0]")),
    ("service pair: a source value a list", "service pair", put(C + ("rare_combinations", 0, "source_value"), ["a"]),
     found("['a'] (list)", "content.rare_combinations[0].source_value")),
    ("service pair: a source value NaN", "service pair", put(C + ("rare_combinations", 0, "source_value"), NAN),
     found("nan (float)", "content.rare_combinations[0].source_value", ValueError)),
    ("service pair: target values as text", "service pair", put(C + ("rare_combinations", 0, "target_values"), "x"),
     found("'x' (str)", "content.rare_combinations[0].target_values")),
    ("service pair: an entry without source_value", "service pair", drop(C + ("rare_combinations", 0, "source_value")),
     (ValueError, ['has no key "source_value" in content.rare_combinations[0]'])),
    ("batch pair: an entry without target_values", "batch pair", drop(C + ("rare_combinations", 0, "target_values")),
     (ValueError, ['has no key "target_values" in content.rare_combinations[0]'])),
    ("service pair: an entry's key misspelt", "service pair",
     rename(C + ("rare_combinations", 0, "target_values"), "target_value"),
     near("target_values", "target_value", "content.rare_combinations[0]")),
    # Distribution descriptors.
    ("grouped spread: misspelt", "grouped spread", rename(D, "distrbution"), near("distribution", "distrbution", "content")),
    ("grouped spread: distribution null", "grouped spread", put(D, None), found("None (NoneType)", "content.distribution")),
    ("grouped spread: distribution a list", "grouped spread", put(D, [LIMITS]),
     (TypeError, ["holds [{'distribution': 'norm'", "(list) at content.distribution; it takes a mapping"])),
    ("grouped spread: a descriptor null", "grouped spread", put(D + ("a",), None),
     found("None (NoneType)", 'content.distribution["a"]')),
    ("grouped spread: upper as uper", "grouped spread", rename(D + ("a", "upper"), "uper"),
     near("upper", "uper", 'content.distribution["a"]')),
    ("grouped spread: lower as Lower", "grouped spread", rename(D + ("a", "lower"), "Lower"),
     near("lower", "Lower", 'content.distribution["a"]')),
    ("grouped spread: lower with a space", "grouped spread", rename(D + ("a", "lower"), "lower "),
     near("lower", "lower ", 'content.distribution["a"]')),
    ("grouped spread: a descriptor without upper", "grouped spread", drop(D + ("a", "upper")),
     (ValueError, ['has no key "upper" in content.distribution["a"]'])),
    ("value spread: a descriptor without lower", "value spread", drop(D + ("lower",)),
     (ValueError, ['has no key "lower" in content.distribution; a distribution descriptor is a mapping'])),
    ("grouped spread: an empty descriptor", "grouped spread", put(D + ("a",), {}),
     (ValueError, ['has no key "lower" in content.distribution["a"]'])),
    ("grouped spread: lower above upper", "grouped spread", put(D + ("a", "lower"), 11.0),
     (ValueError, ['holds "lower" 11.0 above "upper" 10.0 at content.distribution["a"]'])),
    ("grouped spread: a limit as text", "grouped spread", put(D + ("a", "lower"), "0,0"),
     found("'0,0' (str)", 'content.distribution["a"].lower')),
    ("value spread: a limit NaN", "value spread", put(D + ("upper",), NAN),
     found("nan (float)", "content.distribution.upper", ValueError)),
    ("value spread: a limit a truth value", "value spread", put(D + ("upper",), True),
     found("True (bool)", "content.distribution.upper")),
    ("value spread: a limit infinite", "value spread", put(D + ("lower",), -INF),
     found("-inf (float)", "content.distribution.lower", ValueError)),
    ("value spread: a limit as text", "value spread", put(D + ("upper",), "45,0"),
     found("'45,0' (str)", "content.distribution.upper")),
    ("value spread: parameters as text", "value spread", put(D + ("parameters",), "5, 1"),
     found("'5, 1' (str)", "content.distribution.parameters")),
    ("value spread: distribution null", "value spread", put(D, None), found("None (NoneType)", "content.distribution")),
    ("value spread: Distribution", "value spread", rename(D, "Distribution"), near("distribution", "Distribution", "content")),
]


def state(target):
    return target.to_json() if isinstance(target, FeatureRuleSet) else copy.deepcopy(vars(target))


def owner_of(kind, document):
    """The words that name the document's owner in every refusal."""
    rule_id = document.get("id")
    who = repr(rule_id) if isinstance(rule_id, str) else "without a usable id"
    if kind == "rule set":
        return f"constraints document {who}"
    if kind.endswith("column"):
        return "column 'x'"
    if kind.endswith("base"):
        return f"{who} (FeatureRule)"
    name = KINDS[kind][0]().name.value
    return f"{name.replace('_', ' ')} {who} ({name})"


@pytest.mark.parametrize("label, kind, edit, error", REFUSED, ids=[row[0] for row in REFUSED])
def test_a_document_outside_its_form_is_refused_before_anything_is_set(label, kind, edit, error):
    cls, document, _ = KINDS[kind]
    document = copy.deepcopy(document)
    edit(document)
    target = cls()
    before = state(target)
    with pytest.raises(error[0]) as raised:
        target.from_json(document)
    assert state(target) == before
    text = str(raised.value)
    assert text.startswith("The "), text
    for fragment in error[1]:
        assert fragment in text, f"{fragment!r} not in {text!r}"
    assert owner_of(kind, document) in text, text


def check(rule, how, payload):
    """Checks the payload; gives the marks (or the violation info and marks of a service rule)."""
    if how == "batch":
        result = pd.DataFrame({rule.id: False}, index=payload.index)
        rule._check_violations(payload, result)
        return result
    result = payload[["scoring_id"]].copy()
    return rule.check_violations(payload, result), result


# (label, kind, edit, at the check: None (no error) or the KeyError's texts)
LOADS = [
    ("set: no constraints", "rule set", drop(("constraints",)), None),
    ("set: constraints null", "rule set", put(("constraints",), None), None),
    ("set: columns null", "rule set", put(("columns",), None), None),
    ("set: user_inputs null", "rule set", put(("user_inputs",), None), None),
    ("set: a count of 2**63 - 1", "rule set", put(R + C + ("ranges", "10"), 2 ** 63 - 1), None),
    ("set: a constant column, min equal to max", "rule set",
     lambda d: d["columns"][0].update(min=4.0, max=4.0, percentiles=[4.0, 4.0, 4.0], sparse=True, bin_width=None),
     None),
    ("set: a column skipped, no percentiles", "rule set",
     lambda d: [d["columns"][0].update(skip_learning=True), d["columns"][0].pop("percentiles"),
                d["columns"][0].pop("bin_width")], None),
    ("set: keys nothing reads", "rule set", put(("summary_stats",), {"rows": 3}), None),
    ("set: a learning option held as None", "rule set", put(("user_inputs",), {"user_overrides": None}), None),
    ("set: a rule with an empty content", "rule set", put(R + ("content",), {}), None),
    ("column: learnt continuous without a bin width", "column", drop(("bin_width",)), None),
    ("column: learnt continuous with a null bin width", "column", put(("bin_width",), None), None),
    ("column: a peer's count_actual and a note", "column",
     lambda d: d.update(count_actual=31, note="edited"), None),
    ("column: a categorical column's six keys", "categorical column",
     lambda d: [d.pop(k) for k in list(d) if k not in ("name", "dtype", "count", "approx_count_distinct",
                                                      "sparse", "skip_learning")], None),
    ("label share: a key nothing reads", "label share", put(C + ("note",), "edited"), None),
    ("value band: a count as a whole real", "value band", put(C + ("ranges", "10"), 10.0), None),
    ("value band: edges as numbers", "value band", put(C + ("ranges",), {0: 10, 10.5: 10}), None),
    ("grouped band: a band whose min equals its max", "grouped band",
     lambda d: d["content"]["ranges"]["a"][0].update(min=10, max=10), None),
    ("grouped band: a band without a count", "grouped band", drop(C + ("ranges", "a", 0, "count")), None),
    ("grouped band: a peer's key beside a band's count", "grouped band",
     lambda d: d["content"]["ranges"]["a"][0].update(count_actual=5), None),
    ("grouped band: target_column and empty ranges, no source_column", "grouped band",
     lambda d: (d["content"].pop("source_column"), d["content"].update(ranges={})), None),
    ("grouped spread: empty distribution", "grouped spread", put(D, {}), None),
    ("grouped spread: a number key", "grouped spread", lambda d: d["content"]["distribution"].update({3: LIMITS}), None),
    ("service pair: no pairs", "service pair", put(("content",), {}), None),
    ("batch pair: no pairs", "batch pair", put(("content",), {}), None),
    ("value spread: an unlearnt rule's empty content", "value spread", put(("content",), {}), None),
    # what a grouped spread rule never learnt writes: it loads, and checks nothing, as the rule it was
    ("grouped spread: unlearnt, columns as None", "grouped spread",
     lambda d: d.update(columns=[None, None], content={}), None),
    ("value spread: a note and a version beside the descriptor", "value spread",
     lambda d: d["content"]["distribution"].update(note="refit", version=2), None),
    ("value spread: content null", "value spread", put(("content",), None),
     ["value spread rule 'vs' (value_spread_rule) has no content key \"distribution\""]),
    ("value band: id null", "value band", put(("id",), None), None),
    # Three slips from "distribution" is another key: the content lacks "distribution", which the
    # grouped spread check reads as no category to check.
    ("grouped spread: a key three slips away", "grouped spread", rename(D, "dostrobutiun"), None),
    ("service pair: pairs renamed far", "service pair", rename(C + ("rare_combinations",), "rare_pairs"),
     ["pair cooccurrence rule 'sp' (pair_cooccurrence_rule) has no content key \"rare_combinations\""]),
    ("value spread: a content without its descriptor", "value spread", put(("content",), {"note": 1}),
     ["value spread rule 'vs' (value_spread_rule) has no content key \"distribution\""]),
    ("value band: a content without ranges", "value band", put(("content",), {"note": 1}),
     ["value band rule 'vb' (value_band_rule) has no content key \"ranges\""]),
    ("label share: no content at all", "label share", drop(("content",)),
     ["label share rule 'ls' (label_share_rule) has no content key \"frequency_distribution\""]),
]


@pytest.mark.parametrize("label, kind, edit, at_check", LOADS, ids=[row[0] for row in LOADS])
def test_what_the_forms_allow_loads(label, kind, edit, at_check):
    cls, document, how = KINDS[kind]
    document = copy.deepcopy(document)
    edit(document)
    target = cls()
    target.from_json(document)
    if kind == "rule set":
        # A stored null reads as the key's absence.
        assert len(target.constraints) == len(document.get("constraints") or [])
        assert target.user_inputs == (document.get("user_inputs") or {})
        return
    if how is None:
        return
    if at_check is None:
        check(target, how, PAYLOAD)
        return
    result = PAYLOAD[["scoring_id"]].copy() if how == "service" else pd.DataFrame({target.id: False}, index=PAYLOAD.index)
    untouched = result.copy()
    error, fragments = at_check if isinstance(at_check, tuple) else (KeyError, at_check)
    with pytest.raises(error) as raised:
        if how == "batch":
            target._check_violations(PAYLOAD, result)
        else:
            target.check_violations(PAYLOAD, result)
    assert result.equals(untouched)
    for fragment in fragments:
        assert fragment in raised.value.args[0]


def test_the_forms_enumerations_are_the_vocabularys():
    # The forms hold the stored values of the enumerations; a member added to one must reach the other.
    rule_set = FeatureRuleSet()
    for enum, names in ((batch_constants.ColumnType, ["categorical", "numeric_discrete", "numeric_continuous"]),
                        (batch_constants.ConstraintKind, ["single_column", "two_column"]),
                        (service_constants.ConstraintKind, ["single_column", "two_column"]),
                        (batch_constants.ConstraintName, ["value_band_rule", "label_share_rule", "grouped_band_rule",
                                                          "pair_cooccurrence_rule"])):
        assert [m.value for m in enum] == names
    with pytest.raises(ValueError, match=re.escape("'value_band_rule', 'label_share_rule', 'grouped_band_rule' or "
                                                   "'pair_cooccurrence_rule'")):
        rule_set.from_json({"version": "0.02_batch", "constraints": [{"name": "spread", "id": "x"}]})


def test_a_rule_added_in_code_under_a_held_id_still_replaces_it():
    rule_set = FeatureRuleSet()
    rule_set.from_json(copy.deepcopy(KINDS["rule set"][1]))
    again = ValueBandRule()
    again.from_json({**copy.deepcopy(VALUE_BAND), "content": {"ranges": {"5": 3}}})
    rule_set.add_ctr(again)
    assert list(rule_set.constraints) == ["vb"] and rule_set.constraints["vb"] is again


# Values handed to a reader in place of its document, made from the document.
NO_MAPPING = {"list": lambda d: [d], "None": lambda d: None, "int": lambda d: 5,
              "pandas frame": lambda d: pd.DataFrame([d]), "pandas series": lambda d: pd.Series(d)}


@pytest.mark.parametrize("given", NO_MAPPING)
@pytest.mark.parametrize("kind", KINDS)
def test_a_document_that_is_no_mapping_is_refused_as_such(kind, given):
    # The readers look a document's keys up with get, where a value that is no mapping has always raised
    # AttributeError; a frame or series, whose get reads a column, is no document either. The service pair
    # rule takes exactly a dict and refuses anything else with the fixed TypeError.
    cls, document, _ = KINDS[kind]
    value = NO_MAPPING[given](copy.deepcopy(document))
    target = cls()
    before = state(target)
    with pytest.raises(TypeError if kind == "service pair" else AttributeError) as raised:
        target.from_json(value)
    assert state(target) == before
    text = str(raised.value)
    if kind == "service pair":
        assert text.startswith("Argument 'json_obj' has incorrect type (expected dict, got "), text
    else:
        shown = {"pandas frame": "a pandas DataFrame", "pandas series": "a pandas Series"}.get(
            given, f"({type(value).__name__})")
        assert text.startswith("The ") and f"{shown} as the whole document; " in text, text


@pytest.mark.parametrize("kind", [k for k in KINDS if not k.endswith("base")])
def test_json_text_is_refused_with_what_to_pass(kind):
    # Every reader names the fix, with the error it gives any other value that is no mapping.
    cls, document, _ = KINDS[kind]
    target = cls()
    with pytest.raises(TypeError if kind == "service pair" else AttributeError,
                       match=r"not its JSON text \(got str\): pass json\.loads\(text\)$"):
        target.from_json(json.dumps(document))


@pytest.mark.parametrize("ranges", [{}, {"10": 5}], ids=["no edge", "one edge"])
def test_a_value_band_of_fewer_than_two_edges_is_named_at_the_check_before_any_mark(ranges):
    rule = ValueBandRule()
    rule.from_json({**VALUE_BAND, "content": {"ranges": ranges}})
    result = pd.DataFrame({rule.id: False}, index=PAYLOAD.index)
    with pytest.raises(ValueError, match=rf"^The value band rule 'vb' \(value_band_rule\) holds {len(ranges)} bucket "
                                         r"edges? under content key \"ranges\"; its check needs at least two"):
        rule._check_violations(PAYLOAD, result)
    assert not result[rule.id].any()


# Another implementation of the distribution utilities, put in place before any rule is imported: its
# descriptor is {"low", "high"}. DECLARED says whether it declares that form.
STAND_IN = r'''
import json, sys, types

import pandas as pd

util = types.ModuleType("service.core.constraints.util")
util.remove_outliers = lambda values, percentiles: values
util.get_best_distribution = lambda values: {"low": float(min(values)), "high": float(max(values))}
util.is_distribution_outlier = lambda value, d: bool(value < d["low"] or value > d["high"])
if DECLARED:
    util.DESCRIPTOR_FORM = {"expects": 'a descriptor is a mapping {"low", "high"}',
                            "keys": {"low": {"type": "number", "required": True},
                                     "high": {"type": "number", "required": True}},
                            "not_above": [["low", "high"]]}
sys.modules["service.core.constraints.util"] = util

from service.core.constraints.column import DataColumn
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule
from service.core.constraints.value_spread_rule import ValueSpreadRule

table = pd.DataFrame({"s": ["a", "b"] * 20, "x": [float(i) for i in range(40)]})
payload = pd.DataFrame({"s": ["a", "b", "a"], "x": [-1.0, 5.0, 99.0], "scoring_id": [1, 2, 3]})


def outcome(rule):
    result = payload[["scoring_id"]].copy()
    info = rule.check_violations(payload, result)
    return [info, result.fillna(0).to_dict("list")]


def refusal(cls, document):
    try:
        cls().from_json(document)
    except (TypeError, ValueError) as error:
        return [type(error).__name__, str(error)]
    return None


out = {}
value, grouped = ValueSpreadRule(), GroupedSpreadRule()
value.learn_constraints(DataColumn.from_series(table["x"]), table)
grouped.learn_constraints(DataColumn.from_series(table["s"]), DataColumn.from_series(table["x"]), table)
for name, rule in (("value", value), ("grouped", grouped)):
    text = json.dumps(rule.to_json())
    back = type(rule)()
    back.from_json(json.loads(text))
    out[name] = {"learnt": rule.constraint_learned, "same document": json.dumps(back.to_json()) == text,
                 "outcome": outcome(rule), "outcome back": outcome(back)}
document = json.loads(json.dumps(value.to_json()))
out["value null"] = refusal(ValueSpreadRule, {**document, "content": {"distribution": None}})
out["value misspelt"] = refusal(ValueSpreadRule, {**document, "content": {"distribution": {"low": 0.0, "hgh": 9.0}}})
out["value swapped"] = refusal(ValueSpreadRule, {**document, "content": {"distribution": {"low": 9.0, "high": 0.0}}})
document = json.loads(json.dumps(grouped.to_json()))
out["grouped false"] = refusal(GroupedSpreadRule, {**document, "content": {**document["content"], "distribution": {"a": {}}}})
out["grouped empty"] = refusal(GroupedSpreadRule, {**document, "content": {**document["content"], "distribution": {}}})
print(json.dumps(out))
'''


@pytest.mark.parametrize("declared", [False, True], ids=["declares no form", "declares its form"])
def test_a_stand_in_utilities_module_reads_its_own_descriptors_back(declared):
    import os
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", f"DECLARED = {declared}\n" + STAND_IN], capture_output=True,
                          text=True, env=dict(os.environ), check=False)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    for name in ("value", "grouped"):
        assert out[name]["learnt"] and out[name]["same document"], out[name]
        assert out[name]["outcome back"] == out[name]["outcome"], out[name]
        assert out[name]["outcome"][0], out[name]  # the check marked the outlying rows
    # A grouped spread's empty "distribution" loads whatever the utilities declare.
    assert out["grouped empty"] is None
    assert out["value null"][0] == "TypeError"
    if declared:
        assert out["value misspelt"][0] == "ValueError"
        assert 'has no key "high" in content.distribution but has "hgh"' in out["value misspelt"][1]
        assert out["value swapped"][0] == "ValueError" and '"low" 9.0 above "high" 0.0' in out["value swapped"][1]
        assert out["grouped false"][0] == "ValueError" and 'has no key "low"' in out["grouped false"][1]
    else:
        # Taken as stored: any value but null for the value spread, any true value for the grouped spread.
        assert out["value misspelt"] is None and out["value swapped"] is None
        assert out["grouped false"][0] == "ValueError" and "true in a truth test" in out["grouped false"][1]
