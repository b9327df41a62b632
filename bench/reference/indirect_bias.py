"""Plain pandas/NumPy forms of the majority/minority value shares and of the group counts, for checking
and timing the Spark steps of the batch indirect-bias analysis.

`categorical_shares` gives a group's value shares of one text attribute (null counted as a value);
`group_counts` gives the group counts for the correlations of one protected group, with the same bins
(a bin holds its lower edge up to the next bin's lower edge; the last bin holds its largest upper edge).
"""
import numpy as np
import pandas as pd


def categorical_shares(values: pd.Series, top=10):
    counts = values.value_counts(dropna=False)
    shares = (counts / counts.sum()).round(4)
    shares = shares[shares > 0]
    if top is not None:
        shares = shares.iloc[:top]
    return {(None if pd.isna(k) else k): float(v) for k, v in shares.items()}


def _bin_index(values: np.ndarray, bins):
    lowers = np.array([float(b[0]) for b in bins])
    uppers = np.array([float(b[1]) for b in bins])
    order = np.argsort(lowers, kind="stable")
    edges = lowers[order]
    end = uppers.max()
    end = edges[-1] + 0.1 if end <= edges[-1] else np.nextafter(end, np.inf)
    position = np.searchsorted(edges, values, side="right") - 1
    inside = (position >= 0) & (values < end) & ~np.isnan(values)
    out = np.full(len(values), -1, dtype=np.int64)
    out[inside] = order[position[inside]]
    return out


def _value_counts(values: pd.Series):
    return {(None if pd.isna(k) else k): int(v) for k, v in values.value_counts(dropna=False).items()}


def _percent(total, group_count):
    return round(total / float(group_count) * 100.0, 2) if group_count > 0 else 0


def group_counts(group: pd.DataFrame, favourable: pd.DataFrame, correlations, categorical, group_count):
    result = {}
    for item in correlations:
        attribute = item["feature"]
        listed = [v["feature_value"] for v in item["values"]]
        entries = []
        if attribute in categorical:
            totals, favs = _value_counts(group[attribute]), _value_counts(favourable[attribute])
            for value in listed:
                total = totals.get(value, 0)
                if total > 0:
                    entries.append((value, favs.get(value, 0), total, _percent(total, group_count)))
        elif listed:
            totals = np.bincount(_bin_index(group[attribute].to_numpy(float), listed) + 1, minlength=len(listed) + 1)
            favs = np.bincount(_bin_index(favourable[attribute].to_numpy(float), listed) + 1, minlength=len(listed) + 1)
            for i, value in enumerate(listed):
                if totals[i + 1] > 0:
                    entries.append((value, int(favs[i + 1]), int(totals[i + 1]), _percent(int(totals[i + 1]), group_count)))
        result[attribute] = entries
    return result
