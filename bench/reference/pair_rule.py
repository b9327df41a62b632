"""The pandas reference of the service pair rule.

`reference_check` marks the payload rows holding a rare pair with one index look-up per column;
`reference_learn` learns the rare pairs with a groupby and per-group value counts, as the rule's
definition reads: a dict of every (source, target) pair's expected count. `reference_learn_every_pair`
gives the same entries from NumPy arrays, visiting every pair a block of sources at a time, for tables
of many categories. The benchmarks check that the native rule gives the same results before they time
them.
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


def reference_learn(source_name, target_name, source_counts, target_counts, training_data,
                    threshold=CATEGORY_PROPORTION_THRESHOLD):
    """The sorted rare-pair entries learnt from a table and the two columns' value counts."""
    total_rows = len(training_data)
    source = training_data[source_name].dropna()
    target = training_data[target_name].dropna()
    src_counts = source_counts.sort_index().to_dict()
    trg_counts = target_counts.sort_index().to_dict()
    src_support = {k: v / total_rows for k, v in src_counts.items()}
    trg_support = {k: v / total_rows for k, v in trg_counts.items()}
    expected = {
        s: {t: int((ss * ts * threshold) * total_rows) for t, ts in trg_support.items()}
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


def reference_learn_every_pair(source_name, target_name, source_counts, target_counts, training_data,
                               threshold=CATEGORY_PROPORTION_THRESHOLD, block_cells=1 << 24):
    """The entries of `reference_learn`, for categories that sort, from arrays: for each block of the
    sources present in the table, every (source, target) pair's expected count at once, with the same
    double-precision steps as the definition (support x support, x threshold, x rows, truncated), and
    the joint counts of the block's pairs spread into a table of the same shape."""
    total_rows = len(training_data)
    src_counts = source_counts.sort_index()
    trg_counts = target_counts.sort_index()
    src_values, trg_values = src_counts.index, trg_counts.index
    src_support = src_counts.to_numpy(dtype=np.float64) / total_rows
    trg_support = trg_counts.to_numpy(dtype=np.float64) / total_rows
    upper = int(0.02 * total_rows)

    source = training_data[source_name]
    s_codes = src_values.get_indexer(source)
    unknown = (s_codes < 0) & source.notna().to_numpy()
    if unknown.any():
        raise KeyError(sorted(set(source[unknown]))[0])
    t_codes = trg_values.get_indexer(training_data[target_name])
    both = (s_codes >= 0) & (t_codes >= 0)
    width = len(trg_values)
    cells, joint = np.unique(s_codes[both].astype(np.int64) * width + t_codes[both], return_counts=True)
    present = np.unique(s_codes[s_codes >= 0])

    entries = []
    step = max(1, block_cells // max(1, width))
    for start in range(0, len(present), step):
        block = present[start:start + step]
        product = ((src_support[block, None] * trg_support[None, :]) * threshold) * total_rows
        if not np.isfinite(product).all():
            int(product[~np.isfinite(product)][0])  # int()'s own error
        expected = np.trunc(product)
        lo, hi = np.searchsorted(cells, [block[0] * width, (block[-1] + 1) * width])
        together = np.zeros(expected.shape)
        together[np.searchsorted(block, cells[lo:hi] // width), cells[lo:hi] % width] = joint[lo:hi]
        rare = (expected > 2) & (expected < upper) & (together < expected)
        for row in np.flatnonzero(rare.any(axis=1)):
            entries.append({
                "source_value": src_values[block[row]],
                "target_values": trg_values[np.flatnonzero(rare[row])].tolist(),
            })
    for entry in entries:
        entry["source_value"] = pd.Index([entry["source_value"]]).tolist()[0]
    return sorted(entries, key=itemgetter("source_value"))
