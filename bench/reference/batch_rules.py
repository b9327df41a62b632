"""The pandas reference of the three batch rule checks (value-band, label-share, grouped-band).

The native checks must agree with these. They are the fastest plain pandas/NumPy form of the checks: a
column of texts (pandas' strings, or objects that infer_dtype finds to be texts) is looked up among the
keys as it is; any other rule column is factorized once (a category column has its codes) and only its
distinct values are turned into text and looked up among the keys; number cells are looked up among the
keys that read as numbers, and range tests are whole-column NumPy comparisons OR-ed into one mask. Spans
and their merging are plain Python; a value-band rule's merged limits are made once per rule.
"""
import copy
import numbers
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


def _text_ids(column, keys):
    """Per row, the position in `keys` (distinct texts) of the key that is the value's text as `astype(str)`
    gives it, or -1; and the rows whose value is missing.

    Numbers, booleans and pandas' own types are factorized (a category column has its codes already) and
    only each distinct value is converted and looked up; its missing values are those without a code.
    Object columns (where `1`, `1.0` and `True` are one value to factorize but three texts) and dates
    (whose text depends on the whole column) are converted whole, once."""
    index = pd.Index(keys)
    if column.dtype == object or pd.api.types.is_datetime64_any_dtype(column.dtype):
        return index.get_indexer(column.astype(str).to_numpy()), column.isna().to_numpy()
    if isinstance(column.dtype, pd.CategoricalDtype):
        codes = column.cat.codes.to_numpy()
        every = pd.Categorical.from_codes(np.arange(len(column.dtype.categories)), dtype=column.dtype)
        texts = pd.Series(every).astype(str).to_numpy()
    else:
        codes, uniques = pd.factorize(column)
        first = np.empty(len(uniques), dtype=np.int64)
        rows = np.arange(len(codes))
        present = codes >= 0
        first[codes[present][::-1]] = rows[present][::-1]
        texts = column.iloc[first].astype(str).to_numpy()
    # A missing value (code -1) takes the -1 appended.
    return np.append(index.get_indexer(texts), -1)[codes], codes < 0


def number_of_text(key):
    """The number a stored text reads as where it meets a number cell: only the texts str() gives for a
    Python int or float (not "nan"), as learning writes them; None for any other key."""
    if not isinstance(key, str):
        return None
    try:
        value = int(key)
        return value if str(value) == key else None
    except ValueError:
        pass
    try:
        value = float(key)
    except ValueError:
        return None
    return value if repr(value) == key and value == value else None


def _number_ids(column, by_key):
    """Per row, the key position of the number in `by_key` (position -> number) that the row's value
    equals, or -1; only number cells (not truth values) match."""
    if isinstance(column.dtype, np.dtype) and column.dtype.kind in "iuf":
        # The keys that a value of the column's own type can equal, first key first.
        if column.dtype.kind == "f":
            table = {float(v): j for j, v in reversed(by_key.items()) if isinstance(v, float) or _exact_float(v)}
            dtype = np.float64
        else:
            info = np.iinfo(column.dtype)
            table = {
                int(v): j
                for j, v in reversed(by_key.items())
                if (isinstance(v, int) or v.is_integer()) and info.min <= v <= info.max
            }
            dtype = column.dtype
        if not table:
            return np.full(len(column), -1)
        found = pd.Index(np.array(list(table), dtype=dtype)).get_indexer(column.to_numpy())
        return np.append(np.array(list(table.values())), -1)[found]
    if isinstance(column.dtype, np.dtype) and column.dtype.kind not in "O":
        return np.full(len(column), -1)
    cells = column.astype(object).to_numpy()
    plain = np.array([isinstance(v, numbers.Number) and not isinstance(v, bool) for v in cells], dtype=bool)
    out = np.full(len(column), -1)
    if plain.any():
        out[plain] = _lookup(cells[plain], {v: j for j, v in reversed(by_key.items())})
    return out


def _exact_float(n):
    """Whether the integer `n` is exactly a double."""
    try:
        return float(n) == n
    except OverflowError:
        return False


def _lookup(values, table):
    """Per value, table[value] by Python's `==` (1 and 1.0 alike), or -1."""
    if not table:
        return np.full(len(values), -1)
    index = pd.Index(list(table), dtype=object)
    found = index.get_indexer(pd.Index(values, dtype=object))
    positions = np.append(np.array(list(table.values())), -1)
    return positions[found]


def _keys_share_a_number(keys):
    """Whether two keys read as equal numbers ("20" and "20.0"): a number cell then matches both."""
    found = [n for n in map(number_of_text, keys) if n is not None]
    return len(set(found)) < len(found)


def _key_ids(column, keys):
    """Per row, the position in `keys` of a key its value matches, or -1: the key that is the value's
    text, else, for a number cell (not a truth value), a key that reads as an equal number. A missing
    value (None, NaN, NA, NaT) matches no key, whatever its text ("None", "nan", "<NA>", "NaT")."""
    by_key = {j: n for j, n in enumerate(map(number_of_text, keys)) if n is not None}
    if isinstance(column.dtype, np.dtype) and (column.dtype.kind in "iu" or column.dtype == np.float64):
        # The text of an integer or a double is the text that reads as its number, so the number alone
        # finds its key (the first key of that number, a match all the same); no key reads as NaN. No
        # text is made.
        return _number_ids(column, by_key) if by_key else np.full(len(column), -1)
    if isinstance(column.dtype, np.dtype) and column.dtype.kind == "f" and column.dtype.itemsize in (2, 4):
        # NumPy's singles and halves: a value's text is NumPy's shortest for it ("0.1"), not its double's,
        # so each distinct value is looked up once, by its text and then by its number, and every row takes
        # its value's position; a NaN (no code) is missing.
        codes, uniques = pd.factorize(column.to_numpy())  # the array's own type (a Series' would be doubles)
        ids = pd.Index(keys, dtype=object).get_indexer(pd.Series(uniques).astype(str).to_numpy())
        if by_key:
            unmatched = ids < 0
            ids[unmatched] = _number_ids(pd.Series(uniques[unmatched]), by_key)
        return np.append(ids, -1)[codes]
    if isinstance(column.array, (pd.arrays.IntegerArray, pd.arrays.FloatingArray, pd.arrays.BooleanArray)) and (
        column.dtype.kind in "biu" or column.dtype.itemsize == 8
    ):
        # pandas' nullable numbers and truth values: the values as NumPy's of the same type, and the mask.
        return _nullable_ids(column, keys, by_key)
    # A column of texts and missing cells only (pandas' strings, or objects that hold only texts): a cell
    # is its own text (no number), and a missing cell finds no key. No text is made.
    cells = None
    if isinstance(column.dtype, pd.StringDtype):
        cells = column.to_numpy(dtype=object, na_value=None)
    elif column.dtype == object and pd.api.types.infer_dtype(column, skipna=True) == "string":
        cells = column.to_numpy()
    if cells is not None:
        return pd.Index(keys, dtype=object).get_indexer(cells)
    ids, missing = _text_ids(column, keys)
    if by_key:
        unmatched = ids < 0
        ids[unmatched] = _number_ids(column, by_key)[unmatched]
    if missing.any():
        ids[missing] = -1
    return ids


def _nullable_ids(column, keys, by_key):
    """_key_ids of a column of pandas' nullable integers, doubles or truth values: its values are coded
    as NumPy's of the same type are, and a missing value matches no key. A NaN that is no missing value
    (0 / 0 gives one) has the text "nan"."""
    missing = column.isna().to_numpy()
    if column.dtype.kind == "b":
        plain = column.to_numpy(dtype=bool, na_value=False)
        position = {k: j for j, k in reversed(list(enumerate(keys)))}
        ids = np.where(plain, position.get("True", -1), position.get("False", -1))
    else:
        fill = np.nan if column.dtype.kind == "f" else 0
        plain = pd.Series(column.to_numpy(dtype=column.dtype.numpy_dtype, na_value=fill))
        ids = _number_ids(plain, by_key) if by_key else np.full(len(column), -1)
        if column.dtype.kind == "f" and "nan" in keys:
            ids[np.isnan(plain.to_numpy()) & ~missing] = keys.index("nan")
    ids[missing] = -1
    return ids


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


class StoredValueBand:
    """A value band read back from its stored document by plain Python: the envelope's parts kept as
    they are, after the one check a reader of the document makes on its edges (no number twice)."""

    def __init__(self, document):
        ranges = document["content"]["ranges"]
        if len({float(edge) for edge in ranges}) != len(ranges):
            raise ValueError("a bucket edge is held twice")
        self.id, self.columns, self.content = document["id"], document["columns"], document["content"]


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
    if inside is not None and not isinstance(inside, np.ndarray):
        # pandas' NA (a missing value of a nullable column) lies in no band, as NaN does.
        inside = pd.Series(inside.to_numpy(dtype=bool, na_value=False), index=values.index)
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
    known = _key_ids(payload[rule.columns[0]], list(pd.unique(np.array(keys, dtype=object)))) >= 0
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
    keys = list(ranges)
    source = payload[rule.columns[0]]
    if _keys_share_a_number(keys):
        # A number cell matches several keys: each key's rows, found on their own, may overlap.
        rows_of = [np.flatnonzero(_key_ids(source, [k]) == 0) for k in keys]
    else:
        group = _key_ids(source, keys)
        order = np.argsort(group, kind="stable")
        starts = np.searchsorted(group[order], np.arange(len(ranges) + 1))
        rows_of = [order[starts[i]:starts[i + 1]] for i in range(len(keys))]
    conditions = pd.Series(False, index=payload.index)
    for rows, spans in zip(rows_of, ranges.values()):
        if len(rows) == 0:
            continue
        subset = values.iloc[rows]
        outside = pd.Series(True, index=subset.index)
        for span in spans:
            lower, upper = get_limits_with_buffer(span["min"], span["max"])
            inside = subset.between(lower, upper)
            if inside.dtype != bool:
                # pandas' NA (a missing value of a nullable column) lies in no band, as NaN does.
                inside = inside.to_numpy(dtype=bool, na_value=False)
            outside = outside & ~inside
        earlier = conditions.iloc[rows].reset_index(drop=True)
        conditions.iloc[rows] = (earlier | outside.reset_index(drop=True)).array
    result_df[rule.id] = result_df[rule.id] | conditions


CHECKS = {
    "value_band_rule": value_band_check,
    "label_share_rule": label_share_check,
    "grouped_band_rule": grouped_band_check,
}


def check(rule, payload, result_df):
    """Runs the reference check of a batch rule on `result_df`, whose column `rule.id` must exist."""
    CHECKS[rule.name.value](rule, payload, result_df)
