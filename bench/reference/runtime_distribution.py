"""The plain pandas/NumPy references of the runtime distribution rows and of the runtime proxy search.

`reference_distribution` gives, for one group's rows, the rows per correlated attribute in the plain
form a performance-minded user writes: the labels coded once, then per attribute one value code per
row (`factorize` and a dict for single values, `np.searchsorted` on the edges for bins that do not
overlap) and one `np.bincount` over value x label. Bins that overlap or share an edge are summed from
the counts of the distinct values they hold. It takes single-value labels and entries that are all
bins or all single values, which is what the benchmark and the tests that compare with it use.

`reference_distribution_groupby` is the form users commonly write: one groupby over value and label
per attribute, the bins cut with `pd.cut` on a both-closed `IntervalIndex`. It gives the same rows,
more slowly; the benchmark prints it as a second line.

`reference_proxy_search` runs the proxy search with pandas, NumPy, statistics and scikit-learn.
"""
import math
import statistics

import numpy as np
import pandas as pd
from sklearn import metrics
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split


def reference_group_rows(data, attribute, group, columns=None):
    """The rows of a group: an inclusive [lo, hi] list on a numeric column, otherwise equal values.
    With `columns`, a mapping of just those columns' arrays at the group's rows (the positions found
    once, each column taken once); otherwise the frame of the group's rows."""
    values = data[attribute].to_numpy()
    mask = (values >= group[0]) & (values <= group[1]) if isinstance(group, list) else values == group
    if columns is None:
        return data[mask]
    positions = np.flatnonzero(mask)
    return {c: data[c].to_numpy().take(positions) for c in columns}


def _percent(part, whole):
    return round(part / whole, 2) * 100


def _plain(value):
    return value.item() if isinstance(value, np.generic) else value


def _label_slots(label_values, labels):
    """Per row the slot of its label among the distinct labels asked for (-1: none), the number of
    slots, and per label asked for its slot (-1: no row holds it)."""
    codes, uniques = pd.factorize(label_values)
    index = {v: i for i, v in enumerate(uniques.tolist())}
    slot_of_unique = np.full(len(uniques) + 1, -1, dtype=np.int64)  # the last one for code -1
    slots = {}
    label_slots = []
    for label, _ in labels:
        u = index.get(label)
        if u is None:
            label_slots.append(-1)
            continue
        if u not in slots:
            slots[u] = len(slots)
            slot_of_unique[u] = slots[u]
        label_slots.append(slots[u])
    return slot_of_unique[codes], len(slots), label_slots


def _value_codes(column, values):
    """Per row the code of its value (-1: none), the number of codes, the reported values in order
    and, per value, the codes it counts (None: value i counts code i alone)."""
    numeric = column.dtype in (np.int64, np.float64)
    if not values:
        codes, uniques = pd.factorize(column)
        return codes, len(uniques), uniques.tolist(), None
    reported = [e["feature_value"] for e in values]
    if numeric and all(isinstance(v, list) for v in reported):
        lo = np.array([b[0] for b in reported])
        hi = np.array([b[1] for b in reported])
        order = np.argsort(lo, kind="stable")
        lo_sorted, hi_sorted = lo[order], hi[order]
        if np.all(lo_sorted[1:] > hi_sorted[:-1]):
            at = np.searchsorted(lo_sorted, column, side="right") - 1
            inside = (at >= 0) & (column <= hi_sorted[at])
            codes = np.where(inside, order[at], -1)
            return codes, len(reported), reported, None
        # Bins that share edges: each sums the distinct values it holds.
        codes, uniques = pd.factorize(column)
        return codes, len(uniques), reported, [
            np.flatnonzero((uniques >= b[0]) & (uniques <= b[1])) for b in reported]
    codes, uniques = pd.factorize(column)
    index = {}
    for i, v in enumerate(uniques.tolist()):
        index.setdefault(v, i)
    return codes, len(uniques), reported, [[index[v]] if v in index else [] for v in reported]


def reference_distribution(rows, correlations, inputs):
    """The distribution mapping of one group's rows (a frame, or a mapping of column arrays) for its
    stored correlation list."""
    label_column = inputs["class_label"]
    labels = [(l, True) for l in inputs["favourable_class"]] + [(l, False) for l in inputs["unfavourable_class"]]
    row_slot, slot_count, label_slots = _label_slots(np.asarray(rows[label_column]), labels)
    group_size = len(row_slot)
    asked = [(label, favourable, slot + 1) for (label, favourable), slot in zip(labels, label_slots) if slot >= 0]
    out = {}
    for correlation in correlations:
        attribute = correlation["feature"]
        codes, code_count, reported, held = _value_codes(np.asarray(rows[attribute]), correlation.get("values"))
        # One count over value x label, both shifted by one so that "none" takes row and column 0.
        pairs = np.bincount((codes + 1) * (slot_count + 1) + (row_slot + 1),
                            minlength=(code_count + 1) * (slot_count + 1)).reshape(code_count + 1, slot_count + 1)
        if held is None:
            per_value = pairs[1:]
        else:
            per_value = np.zeros((len(reported), slot_count + 1), dtype=np.int64)
            single = [(v, h[0]) for v, h in enumerate(held) if len(h) == 1]
            if single:
                per_value[[v for v, _ in single]] = pairs[[c + 1 for _, c in single]]
            for v, h in enumerate(held):
                if len(h) > 1:
                    per_value[v] = pairs[np.asarray(h) + 1].sum(axis=0)
        out_rows = []
        for value, total, counts in zip(reported, per_value.sum(axis=1).tolist(), per_value.tolist()):
            if total == 0:
                continue
            percent = _percent(total, group_size)
            for label, favourable, slot in asked:
                if counts[slot]:
                    out_rows.append({"correlated_feature_value": value, "count": counts[slot], "label": label,
                                     "total_rows_percent": percent, "is_favourable": favourable})
        out[attribute] = out_rows
    return out


def reference_distribution_groupby(rows, correlations, inputs):
    """The same mapping as users commonly write it: one groupby over value and label per attribute."""
    label_column = inputs["class_label"]
    labels = [(l, True) for l in inputs["favourable_class"]] + [(l, False) for l in inputs["unfavourable_class"]]
    group_size = len(rows)
    out = {}
    for correlation in correlations:
        attribute, values = correlation["feature"], correlation.get("values")
        column = rows[attribute]
        numeric = column.dtype in (np.int64, np.float64)
        found = []
        if not values:
            keys = column
            order = [v for v in pd.unique(column) if not pd.isna(v)]
            found = [(_plain(v), v) for v in order]
        elif numeric and all(isinstance(e["feature_value"], list) for e in values):
            bins = [e["feature_value"] for e in values]
            intervals = pd.IntervalIndex.from_tuples([(b[0], b[1]) for b in bins], closed="both")
            if intervals.is_overlapping:
                out[attribute] = _shared_edge_rows(rows, column, bins, labels, label_column)
                continue
            keys = pd.cut(column, intervals)
            found = [(b, iv) for b, iv in zip(bins, intervals)]
        else:
            keys = column
            found = [(e["feature_value"], e["feature_value"]) for e in values]
        pairs = rows.groupby([keys, rows[label_column]], sort=False, observed=True).size()
        pairs = pairs[pairs > 0].to_dict()
        totals = keys.value_counts(sort=False).to_dict()
        out_rows = []
        for reported, key in found:
            total = totals.get(key, 0)
            if total == 0:
                continue
            percent = _percent(total, group_size)
            for label, favourable in labels:
                count = pairs.get((key, label), 0)
                if count:
                    out_rows.append({"correlated_feature_value": reported, "count": int(count), "label": label,
                                     "total_rows_percent": percent, "is_favourable": favourable})
        out[attribute] = out_rows
    return out


def _shared_edge_rows(rows, column, bins, labels, label_column):
    """Bins that share edges (as stored bins do once their edges are rounded for display): one groupby
    over value and label, then each bin sums the pairs of the distinct values it holds."""
    pairs = rows.groupby([column, rows[label_column]]).size().reset_index(name="n")
    values = pairs.iloc[:, 0]
    out_rows = []
    for b in bins:
        held = pairs[(values >= b[0]) & (values <= b[1])]
        total = int(held["n"].sum())
        if total == 0:
            continue
        percent = _percent(total, len(rows))
        per_label = held.groupby(held.columns[1])["n"].sum().to_dict()
        for label, favourable in labels:
            count = per_label.get(label, 0)
            if count:
                out_rows.append({"correlated_feature_value": b, "count": int(count), "label": label,
                                 "total_rows_percent": percent, "is_favourable": favourable})
    return out_rows


def reference_proxy_search(dataset, protected_attribute, target, thresholds=(0.75, 0.25, 0.75)):
    """The proxy list of a protected attribute, computed step by step with the libraries."""
    accuracy_threshold, share_threshold, cumulative_threshold = thresholds
    # Only NumPy's int64 and float64 columns are numbers (pandas' select_dtypes would take the nullable
    # Int64 and Float64 as well), and a string column is read as the object column of its texts.
    kinds = [str(t) for t in dataset.dtypes]
    ints = dataset.loc[:, [k == "int64" for k in kinds]]
    reals = dataset.loc[:, [k == "float64" for k in kinds]]
    objects = dataset.loc[:, [k in ("object", "string") for k in kinds]].apply(
        lambda c: (c.astype(object).where(c.notna(), np.nan) if isinstance(c.dtype, pd.StringDtype) else c)
        .astype("category").cat.codes)
    prepared = pd.concat([ints, reals, objects], axis=1)
    predictors = [c for c in prepared.columns if c not in (protected_attribute, target)]
    x_train, x_test, y_train, y_test = train_test_split(
        prepared[predictors], prepared[protected_attribute], test_size=0.2, shuffle=False)
    if protected_attribute in objects.columns:
        model = LogisticRegression().fit(x_train, y_train)
        coef = np.abs(model.coef_[0])
        if metrics.accuracy_score(y_test, model.predict(x_test)) < accuracy_threshold:
            return []
    else:
        model = LinearRegression().fit(x_train, y_train)
        coef = np.abs(model.coef_)
        rmse = math.sqrt(metrics.mean_squared_error(y_test, model.predict(x_test)))
        if rmse / statistics.stdev(y_test) > 1:
            return []
    total = sum(float(c) for c in coef)
    if total == 0:
        return []
    shares = [float(c) / total for c in coef]
    if any(math.isnan(s) for s in shares):
        return []
    mu, sigma = statistics.mean(shares), statistics.stdev(shares)
    cutoff = mu - sigma if mu - sigma > 0 else mu + sigma
    ranked = sorted(((n, s) for n, s in zip(predictors, shares) if s > cutoff), key=lambda p: -p[1])[:5]
    top = [(n, round(s, 4)) for n, s in ranked]
    result = [(n, s) for n, s in top if s >= share_threshold]
    if not result:
        total = 0.0
        for n, s in top:
            total += s
            result.append((n, s))
            if len(result) > 4 or total >= cumulative_threshold:
                break
        if total < cumulative_threshold:
            result = []
    return [{"feature": n, "correlation_value": s} for n, s in result]
