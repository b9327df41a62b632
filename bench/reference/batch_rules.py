"""The pandas reference of the three batch rule checks (value-band, label-share, grouped-band).

The native checks must agree with these. They are the fastest plain pandas/NumPy form of the checks:
each rule column is factorized once and only its distinct values are turned into text, and range tests
are whole-column NumPy comparisons OR-ed into one mask. Spans and their merging are plain Python; a
value-band rule's merged limits are made once per rule.
"""
import copy
import weakref

import numpy as np
import pandas as pd

from orvik_dralk_utils.drift.batch.util.constraint_utils import get_limits_with_buffer


class Span:
    def __init__(self, bounds, count):
        self.min, self.max, self.count = bounds[0], bounds[1], count

    def is_close_to(self, other, threshold=1):
        if self.min > other.max + threshold:
            return False
        if self.max + threshold < other.min:
            return False
        return True

    def merge(self, other):
        self.min = other.min if other.min < self.min else self.min
        self.max = other.max if other.max > self.max else self.max
        self.count = self.count + other.count
        return self


def merge_spans(spans, buffer=0.1, discard=False, is_integer=False):
    if len(spans) == 0:
        return spans
    threshold = buffer * (max(s.max for s in spans) - min(s.min for s in spans))
    if is_integer:
        threshold = int(np.ceil(threshold))
    result = []
    for span in sorted(spans, key=lambda s: s.min):
        if not result or not result[-1].is_close_to(span, threshold):
            result.append(copy.deepcopy(span))
        else:
            result[-1].merge(span)
    if discard:
        total = sum(s.count for s in spans)
        result = [s for s in result if s.count > 0.005 * total]
    return result


def _texts(column):
    """The column's values as text, as `astype(str)` gives them, converting each distinct value once.

    Numbers, booleans and categories are factorized and only the first row of each distinct value is
    converted; object columns (where `1`, `1.0` and `True` are one value to factorize but three texts)
    and dates (whose text depends on the whole column) are converted whole, once."""
    if column.dtype == object or pd.api.types.is_datetime64_any_dtype(column.dtype):
        return column.astype(str).to_numpy()
    codes, uniques = pd.factorize(column)
    first = np.empty(len(uniques), dtype=np.int64)
    rows = np.arange(len(codes))
    present = codes >= 0
    first[codes[present][::-1]] = rows[present][::-1]
    texts = np.append(column.iloc[first].astype(str).to_numpy(), "")[codes]
    if not present.all():
        texts[~present] = column[~present].astype(str).to_numpy()
    return texts


def _key_ids(column, keys):
    """Per row, the position in `keys` of the text of its value, or -1."""
    return pd.Index(keys).get_indexer(_texts(column))


_band_limits = weakref.WeakKeyDictionary()  # rule -> (its ranges dict, their items, the merged limits)


def _value_band_spans(ranges):
    """The rule's spans: its keys as numbers, each one step wide, the step the smallest gap between keys."""
    keys = list(ranges)
    try:
        keys = [int(k) if isinstance(k, str) else k for k in keys]
    except ValueError:
        keys = [float(k) if isinstance(k, str) else k for k in keys]
    step = np.min(np.diff(sorted(keys)))
    return [Span((k, k + step), c) for k, c in zip(keys, ranges.values())]


def _value_band_limits(rule):
    """The buffered limits of the rule's merged spans, made once per rule and made again only when its
    ranges change, as a caller checking many payloads with one rule set would keep them."""
    ranges = rule.content["ranges"]
    items = list(ranges.items())
    kept = _band_limits.get(rule)
    if kept is not None and kept[0] is ranges and kept[1] == items:
        return kept[2]
    spans = _value_band_spans(ranges)
    limits = [get_limits_with_buffer(span.min, span.max) for span in merge_spans(spans, discard=True)]
    _band_limits[rule] = (ranges, items, limits)
    return limits


def value_band_check(rule, payload, result_df):
    limits = _value_band_limits(rule)
    values = payload[rule.columns[0]]
    # NumPy's own comparisons on a NumPy column; pandas' (the same comparisons, with its missing
    # values) on its extension and object columns.
    x = values.to_numpy() if isinstance(values.dtype, np.dtype) and values.dtype.kind in "biuf" else values
    inside = None
    for lower, upper in limits:
        band = (x >= lower) & (x <= upper)
        if inside is None:
            inside = band
        else:
            inside |= band
    previous = result_df[rule.id]
    if inside is None:
        result_df[rule.id] = ~previous
    elif isinstance(inside, np.ndarray) and previous.dtype == bool and previous.index.equals(values.index):
        result_df[rule.id] = ~(previous.to_numpy() | inside)
    else:
        result_df[rule.id] = ~(previous | inside)


def value_band_check_between(rule, payload, result_df):
    """The value band as users commonly write it: the spans merged at every check, then one
    Series.between per merged span. Slower than value_band_check; the benchmark shows it on a line of
    its own."""
    ranges = rule.content["ranges"]
    spans = _value_band_spans(ranges)
    values = payload[rule.columns[0]]
    inside = None
    for span in merge_spans(spans, discard=True):
        lower, upper = get_limits_with_buffer(span.min, span.max)
        band = values.between(lower, upper)
        inside = band if inside is None else inside | band
    if inside is not None:
        result_df[rule.id] = result_df[rule.id] | inside
    result_df[rule.id] = ~result_df[rule.id]


def label_share_check(rule, payload, result_df):
    keys = [str(k) for k in rule.content["frequency_distribution"]]
    known = pd.Index(pd.unique(np.array(keys, dtype=object))).get_indexer(_texts(payload[rule.columns[0]])) >= 0
    result_df[rule.id] = pd.Series(~known, index=payload.index)
    result_df[rule.id] = result_df[rule.id].fillna(True)


def grouped_band_check(rule, payload, result_df):
    ranges = rule.content["ranges"]
    if not ranges:
        return
    # The rows are grouped by category once; each category's rows are tested against its own spans
    # only, with the same scalar comparisons (and so the same casting and missing-value rules) as a
    # whole-column test.
    values = payload[rule.columns[1]]
    group = _key_ids(payload[rule.columns[0]], list(ranges))
    order = np.argsort(group, kind="stable")
    starts = np.searchsorted(group[order], np.arange(len(ranges) + 1))
    any_spans = any(len(spans) for spans in ranges.values())
    dtype = values.iloc[:0].between(0, 1).dtype if any_spans else bool
    conditions = pd.Series(False, index=payload.index, dtype=dtype)
    for i, spans in enumerate(ranges.values()):
        rows = order[starts[i]:starts[i + 1]]
        if len(rows) == 0:
            continue
        subset = values.iloc[rows]
        outside = pd.Series(True, index=subset.index, dtype=dtype)
        for span in spans:
            lower, upper = get_limits_with_buffer(span["min"], span["max"])
            outside = outside & ~subset.between(lower, upper)
        conditions.iloc[rows] = outside.to_numpy()
    result_df[rule.id] = result_df[rule.id] | conditions


CHECKS = {
    "value_band_rule": value_band_check,
    "label_share_rule": label_share_check,
    "grouped_band_rule": grouped_band_check,
}


def check(rule, payload, result_df):
    """Runs the reference check of a batch rule on `result_df`, whose column `rule.id` must exist."""
    CHECKS[rule.name.value](rule, payload, result_df)
