"""The pandas reference of the service pair rule.

`reference_check` marks the payload rows holding a rare pair with one index look-up per column;
`reference_learn` learns the rare pairs with a groupby and per-group value counts. The benchmark
checks that the native rule gives the same results before it times the two.
"""
import numbers
from operator import itemgetter

import numpy as np
import pandas as pd

from bench.reference.batch_rules import number_of_text

CATEGORY_PROPORTION_THRESHOLD = 0.1
MESSAGE = "The values of the {0} and {1} features rarely occur together."


def reference_check(rule_json, payload, result_df):
    """Marks the rows of `result_df` whose payload row holds a rare pair; returns the violation info.

    Each payload column is looked up once in an index of the stored values (`get_indexer`), and a small
    boolean table of the stored pairs gives every row's mark at once. Stored values are never null, so
    rows with a missing value find no stored value and stay unmarked without a separate null drop."""
    rule_id, columns, content = rule_json["id"], rule_json["columns"], rule_json["content"]
    combos = content.get("rare_combinations") or []
    if len(payload) == 0 or not combos:
        return {}
    sources = pd.Index([entry.get("source_value") for entry in combos])
    targets = pd.Index(list(dict.fromkeys(t for entry in combos for t in entry.get("target_values"))))
    table = np.zeros((len(sources) + 1, len(targets) + 1), dtype=bool)
    for i, entry in enumerate(combos):
        table[i, targets.get_indexer(entry.get("target_values"))] = True
    # -1 (not stored) lands on the table's last row or column, which is all False.
    hit = table[_ids(sources, payload[content["source_column"]]), _ids(targets, payload[content["target_column"]])]
    if not hit.any():
        return {}
    result_df.loc[result_df["scoring_id"].isin(payload["scoring_id"].to_numpy()[hit]), rule_id] = 1
    return {
        rule_id: {
            "name": rule_json["name"],
            "code": "ZKVDD9001E",
            "parameters": columns,
            "columns": columns,
            "message": MESSAGE.format(*columns),
        }
    }


def _ids(stored, column):
    """Per row, the position in `stored` of the value the cell equals, or -1. A number cell (not a truth
    value) that equals no stored value finds a stored text that is its number's text."""
    ids = stored.get_indexer(column)
    by_number = {}
    for j, value in enumerate(stored):
        n = number_of_text(value)
        if n is not None and n not in by_number and stored.get_indexer([n])[0] < 0:
            by_number[n] = j
    if not by_number:
        return ids
    cells = column.astype(object).to_numpy()
    rows = (ids < 0) & np.array([isinstance(v, numbers.Number) and not isinstance(v, bool) for v in cells], dtype=bool)
    if rows.any():
        found = pd.Index(list(by_number), dtype=object).get_indexer(pd.Index(cells[rows], dtype=object))
        ids[rows] = np.append(np.array(list(by_number.values())), -1)[found]
    return ids


def reference_learn(source_name, target_name, source_counts, target_counts, training_data):
    """The sorted rare-pair entries learnt from a table and the two columns' value counts."""
    total_rows = len(training_data)
    source = training_data[source_name].dropna()
    target = training_data[target_name].dropna()
    src_counts = source_counts.sort_index().to_dict()
    trg_counts = target_counts.sort_index().to_dict()
    src_support = {k: v / total_rows for k, v in src_counts.items()}
    trg_support = {k: v / total_rows for k, v in trg_counts.items()}
    expected = {
        s: {t: int((ss * ts * CATEGORY_PROPORTION_THRESHOLD) * total_rows) for t, ts in trg_support.items()}
        for s, ss in src_support.items()
    }
    table = source.to_frame().join(target, how="left")
    upper = int(0.02 * total_rows)
    entries = []
    for source_value, group in table.groupby(source_name):
        joint = group[target_name].value_counts().to_dict()
        rare = [t for t, e in expected[source_value].items() if 2 < e < upper and joint.get(t, 0) < e]
        if rare:
            entries.append({"source_value": source_value, "target_values": sorted(rare)})
    return sorted(entries, key=itemgetter("source_value"))
