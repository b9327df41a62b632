"""The pandas reference of the runtime distribution rows and of the runtime proxy search.

`reference_distribution` gives, for one group's rows, the rows per correlated attribute: one groupby
over value and label per attribute (pd.cut into the stored bins first), totals from value_counts, no
selection per value. It takes single-value labels and bins that do not overlap, which is what the
benchmark and the tests that compare with it use.

`reference_proxy_search` runs the proxy search with pandas, NumPy, statistics and scikit-learn.
"""
import math
import statistics

import numpy as np
import pandas as pd
from sklearn import metrics
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split


def reference_group_rows(data, attribute, group):
    """The rows of a group: an inclusive [lo, hi] list on a numeric column, otherwise equal values."""
    values = data[attribute]
    if isinstance(group, list):
        return data[(values >= group[0]) & (values <= group[1])]
    return data[values == group]


def _percent(part, whole):
    return round(part / whole, 2) * 100


def _plain(value):
    return value.item() if isinstance(value, np.generic) else value


def reference_distribution(rows, correlations, inputs):
    """The distribution mapping of one group's rows for its stored correlation list."""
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
    ints = dataset.select_dtypes(include="int64")
    reals = dataset.select_dtypes(include="float64")
    objects = dataset.select_dtypes(include="object").apply(lambda c: c.astype("category").cat.codes)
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
