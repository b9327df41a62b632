"""The joint miner's partition records, computed with pandas and NumPy alone.

One table of the whole partition: one grouped size per bucket column, category codes from one
`Index.get_indexer` per categorical column and `np.bincount` over (category, bucket) codes, and codes
from one `pd.factorize` per column and `np.bincount` for the column pairs. The records are the ones the
native partition call writes: one per column or pair for the whole partition, a category keyed by the
text of the listed category it matched, rows whose bucket index has no bucket left out, and a category
without spans not written. Two things still follow the chunks of 10000 rows the partition call reads:
a category's place in "ranges" (by the first chunk that gives it a span, then by first appearance in
that chunk) and "is_integer" (the numeric column's type in the first chunk holding a listed category)."""
import numpy as np
import pandas as pd

CHUNK_ROWS = 10000


def _value_band(df, bucket):
    sizes = df.groupby(bucket).size().reset_index(name="counts")
    return {"value_band_rule": sizes.to_json(orient="records")}


def _grouped_band(df, rows, columns, source, categories, keys, target, bounds, codes, first_by_chunk, chunk_rows):
    nb = len(bounds)
    record = {"source_column": source, "ranges": {}, "target_column": target}
    listed = np.flatnonzero(codes >= 0)
    if listed.size == 0:
        return {"grouped_band_rule": record}
    index = df[f"{target}_buckets"].to_numpy(dtype=float, na_value=np.nan)
    ok = (codes >= 0) & (index >= 0) & (index < nb)
    flat = codes[ok].astype(np.int64) * nb + index[ok].astype(np.int64)
    counts = np.bincount(flat, minlength=len(categories) * nb).reshape(len(categories), nb)
    # Place of each category with spans: its first chunk with a span, then its first row in that chunk.
    spanned = np.flatnonzero(ok)
    first_span = pd.Series(spanned).groupby(codes[spanned]).min()
    chunk = (first_span // chunk_rows).to_numpy()
    first_in = first_by_chunk.loc[chunk * len(categories) + first_span.index.to_numpy()].to_numpy()
    order = first_span.index.to_numpy()[np.lexsort((first_in, chunk))].tolist()
    for k in order:
        record["ranges"][keys[k]] = [{"min": bounds[i][0], "max": bounds[i][1], "count": n}
                                     for i, n in enumerate(counts[k].tolist()) if n]
    start = listed[0] // chunk_rows * chunk_rows
    first_chunk = pd.DataFrame(rows[start:start + chunk_rows], columns=columns)
    record["is_integer"] = "int" in str(first_chunk[target].dtype)
    return {"grouped_band_rule": record}


def _codes(column):
    """Codes of a column's values (ascending; -1 for a null) and the values themselves."""
    codes, uniques = pd.factorize(column, sort=True)
    return codes, (uniques.tolist() if hasattr(uniques, "tolist") else list(uniques))


def _pair(source, target, s, t, rows):
    (sc, sv), (tc, tv) = s, t
    ns, nt = len(sv), len(tv)
    src = np.bincount(sc[sc >= 0], minlength=ns)
    trg = np.bincount(tc[tc >= 0], minlength=nt)
    both = (sc >= 0) & (tc >= 0)
    joint = np.bincount(sc[both].astype(np.int64) * nt + tc[both], minlength=ns * nt).reshape(ns, nt)
    joint_counts = {}
    for i, value in enumerate(sv):
        row = joint[i]
        order = np.argsort(-row, kind="stable")[: np.count_nonzero(row)]
        joint_counts[value] = dict(zip([tv[j] for j in order], row[order].tolist()))
    return {
        "pair_cooccurrence_rule": {
            "source_column": source,
            "target_column": target,
            "src_unique_counts": dict(zip(sv, src.tolist())),
            "trgt_unique_counts": dict(zip(tv, trg.tolist())),
            "actual_joint_counts": joint_counts,
            "row_count": rows,
        }
    }


def partition_records(rows, columns, bucket_columns, buckets, categorical_columns, categorical_categories,
                      numeric_names, catcat_distribution_columns, chunk_rows=CHUNK_ROWS):
    """The records of one partition whose rows are `rows` (a list of tuples in `columns` order)."""
    if not rows:
        return []
    plain = {name: [(_plain(lo), _plain(hi)) for lo, hi in pairs] for name, pairs in buckets.items()}
    df = pd.DataFrame(rows, columns=columns)
    out = [_value_band(df, b) for b in bucket_columns]
    for source in categorical_columns:
        categories = categorical_categories.get(source)
        if not categories:
            continue
        codes = pd.Index(categories, dtype=object).get_indexer(df[source])
        keys = [str(c) for c in categories]
        # First row of each listed category in each chunk, keyed by chunk * categories + category.
        coded = np.flatnonzero(codes >= 0)
        first_by_chunk = pd.Series(coded).groupby(coded // chunk_rows * len(categories) + codes[coded]).min()
        for target in numeric_names:
            if f"{target}_buckets" not in bucket_columns:
                continue
            out.append(_grouped_band(df, rows, columns, source, categories, keys, target, plain[target], codes,
                                     first_by_chunk, chunk_rows))
    codes = {}
    for s, t in catcat_distribution_columns:
        for name in (s, t):
            if name not in codes:
                codes[name] = _codes(df[name])
        out.append(_pair(s, t, codes[s], codes[t], len(df)))
    return out


def _plain(value):
    return value.item() if isinstance(value, np.generic) else value
