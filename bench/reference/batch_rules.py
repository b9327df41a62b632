"""The pandas reference of the three batch rule checks (value-band, label-share, grouped-band).

The native checks must agree with these: the same pandas operations, one column conversion
per category and one range test per span. Spans and their merging are plain Python here too.
"""
import copy

import numpy as np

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


def value_band_check(rule, payload, result_df):
    ranges = rule.content["ranges"]
    keys = list(ranges)
    try:
        keys = [int(k) if isinstance(k, str) else k for k in keys]
    except ValueError:
        keys = [float(k) if isinstance(k, str) else k for k in keys]
    step = np.min(np.diff(sorted(keys)))
    spans = [Span((k, k + step), c) for k, c in zip(keys, ranges.values())]
    for span in merge_spans(spans, discard=True):
        lower, upper = get_limits_with_buffer(span.min, span.max)
        result_df[rule.id] = result_df[rule.id] | payload[rule.columns[0]].between(lower, upper)
    result_df[rule.id] = ~result_df[rule.id]


def label_share_check(rule, payload, result_df):
    keys = [str(k) for k in rule.content["frequency_distribution"]]
    result_df[rule.id] = ~payload[rule.columns[0]].astype(str).isin(keys)
    result_df[rule.id] = result_df[rule.id].fillna(True)


def grouped_band_check(rule, payload, result_df):
    for key, spans in rule.content["ranges"].items():
        conditions = payload[rule.columns[0]].astype(str) == key
        for span in spans:
            lower, upper = get_limits_with_buffer(span["min"], span["max"])
            conditions = conditions & ~payload[rule.columns[1]].between(lower, upper)
        result_df[rule.id] = result_df[rule.id] | conditions


CHECKS = {
    "value_band_rule": value_band_check,
    "label_share_rule": label_share_check,
    "grouped_band_rule": grouped_band_check,
}


def check(rule, payload, result_df):
    """Runs the reference check of a batch rule on `result_df`, whose column `rule.id` must exist."""
    CHECKS[rule.name.value](rule, payload, result_df)
