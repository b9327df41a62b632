"""Payload checks of a batch rule set (value-band, label-share and grouped-band rules) against the
pandas reference in bench/reference/batch_rules.py, the category checks on pandas' string and category
columns and on integer categories held as NumPy integers and reals and as pandas' nullable integers, reals
and truth values, value bands of several spans, value bands of 10^4 to 10^6 bucket edges read from their
documents and checked once, and the constraints document of a large rule set.

Run with the staged build on PYTHONPATH:
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_batch_rules.py [--rows 10000 1000000]
    [--edges 10000 100000 1000000] [--smallest]

--smallest runs every case once on 1,000 rows with every seventh rule, value bands of 1,000 edges, and a
document of 300 rules: it
shows that the benchmark runs to its end, its equal-results checks included; its figures mean nothing.

Every timing first checks that both sides mark the same rows, then reports the ratio of the medians of
the repeats measured in this run.
"""
import argparse
import concurrent.futures
import json
import pathlib
import sys
import warnings

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from bench.measure import load_text, median_time  # noqa: E402
from bench.memory import peak_growth_mb  # noqa: E402
from bench.reference import batch_rules as reference  # noqa: E402

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn  # noqa: E402
from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet  # noqa: E402
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule  # noqa: E402
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule  # noqa: E402
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule  # noqa: E402
from orvik_dralk_utils.drift.batch.util.constants import ColumnType  # noqa: E402

NUMERIC, CATEGORICAL = 25, 25
CATEGORIES = [f"c{i}" for i in range(8)]


def payload(rows, seed=0):
    """Half the numeric columns are integers, half reals with 5 % missing; most categorical columns hold
    texts with 5 % missing, every fifth holds integer categories."""
    rng = np.random.default_rng(seed)
    cols = {}
    for k in range(NUMERIC):
        values = rng.normal(100 * (k + 1), 15 * (k + 1), rows)
        if k % 2 == 0:
            cols[f"num{k}"] = np.round(values).astype(np.int64)
        else:
            values[rng.random(rows) < 0.05] = np.nan
            cols[f"num{k}"] = np.round(values, 2)
    pool = np.array(CATEGORIES + [None], dtype=object)
    for k in range(CATEGORICAL):
        codes = rng.integers(0, 9, rows)
        if k % 5 == 4:
            cols[f"cat{k}"] = codes.astype(np.int64)
        else:
            codes[rng.random(rows) < 0.05] = 8
            cols[f"cat{k}"] = pool[codes]
    return pd.DataFrame(cols)


def keys_of(k):
    return [str(i) for i in range(6)] if k % 5 == 4 else CATEGORIES[:6]


def band_keys(k, offset):
    """Lower bucket edges of ~20 buckets over mean +- 3 sd; texts as in a stored document, or numbers
    as straight after learning."""
    mean, sd = 100 * (k + 1), 15 * (k + 1)
    edges = np.linspace(mean - 3 * sd, mean + 3 * sd, 21)[offset:]
    return [str(e) if offset else float(e) for e in edges[:-1]]


def rule_set(seed=1, every=1):
    """50 value-band, 50 label-share and 200 grouped-band rules; every `every`-th of them (the same
    rules whatever `every` is, so a part of the set checks as in the whole)."""
    rng = np.random.default_rng(seed)
    rules = []
    for r in range(50):
        k = r % NUMERIC
        rule = ValueBandRule()
        rule.columns, rule.id, rule.constraint_learned = [f"num{k}"], f"vb{r}", True
        rule.content["ranges"] = {key: int(rng.integers(50, 5000)) for key in band_keys(k, r // NUMERIC)}
        rules.append(rule)
    for r in range(50):
        k = r % CATEGORICAL
        rule = LabelShareRule()
        rule.columns, rule.id, rule.constraint_learned = [f"cat{k}"], f"ls{r}", True
        keys = keys_of(k)[: 6 - r // CATEGORICAL]
        rule.content["frequency_distribution"] = {key: int(rng.integers(100, 1000)) for key in keys}
        rules.append(rule)
    pairs = [(s, t) for s in range(CATEGORICAL) for t in range(NUMERIC)]
    for r, i in enumerate(rng.choice(len(pairs), 200, replace=False)):
        s, t = pairs[i]
        rule = GroupedBandRule()
        rule.source_column, rule.target_column = f"cat{s}", f"num{t}"
        rule.columns, rule.id, rule.constraint_learned = [f"cat{s}", f"num{t}"], f"gb{r}", True
        mean, sd = 100 * (t + 1), 15 * (t + 1)
        ranges = {}
        for key in keys_of(s)[:4]:
            spans = []
            for _ in range(int(rng.integers(1, 4))):
                lo = mean + sd * rng.uniform(-3, 1)
                spans.append({"min": round(lo, 2), "max": round(lo + sd * rng.uniform(0.5, 2), 2), "count": 100})
            ranges[key] = sorted(spans, key=lambda x: x["min"])
        rule.content.update({"source_column": f"cat{s}", "target_column": f"num{t}", "ranges": ranges})
        rules.append(rule)
    return rules[::every]


# pandas' own column types of text categories, each checked by copies of the rules on text columns.
TEXT_KINDS = {"string": "_s", "category": "_c"}
# Column types of integer categories, each checked by copies of the rules on integer columns: NumPy's reals
# of double, single and half precision and pandas' nullable types (truth values against the keys "True" and
# "False").
NUMBER_KINDS = {
    "float64": "_f", "float32": "_f32", "float16": "_f16", "Int64": "_I", "Float64": "_F", "boolean": "_b"
}


def with_text_kinds(frame, seed=5):
    """The payload with each text category column also as a pandas string and a category column (the
    same values and missing cells), and each integer category column also as NumPy reals (double, single
    and half precision) and as pandas' nullable integers, reals and truth values (the integers below 4),
    each with 5 % missing."""
    rng = np.random.default_rng(seed)
    extra = {}
    for k in range(CATEGORICAL):
        if k % 5 != 4:
            for dtype, suffix in TEXT_KINDS.items():
                extra[f"cat{k}{suffix}"] = frame[f"cat{k}"].astype(dtype)
        else:
            codes = frame[f"cat{k}"]
            missing = rng.random(len(frame)) < 0.05
            for dtype in ("float64", "float32", "float16"):
                extra[f"cat{k}{NUMBER_KINDS[dtype]}"] = codes.astype(dtype).where(~missing)
            extra[f"cat{k}_I"] = codes.astype("Int64").where(~missing)
            extra[f"cat{k}_F"] = codes.astype("Float64").where(~missing)
            extra[f"cat{k}_b"] = (codes < 4).astype("boolean").where(~missing)
    return pd.concat([frame, pd.DataFrame(extra, index=frame.index)], axis=1)


def on_text_kind(rules, suffix, numbers=False):
    """Copies of the label-share and grouped-band rules on text category columns (integer category
    columns with `numbers`), reading the column of the kind that `suffix` names instead."""
    out = []
    for rule in rules:
        source = rule.columns[0]
        if isinstance(rule, ValueBandRule) or (int(source[3:]) % 5 == 4) != numbers:
            continue
        copy = type(rule)()
        copy.from_json(json.loads(json.dumps(rule.to_json())))
        copy.id, copy.constraint_learned = rule.id + suffix, True
        copy.columns = [source + suffix] + list(rule.columns[1:])
        if isinstance(copy, GroupedBandRule):
            copy.source_column = copy.content["source_column"] = source + suffix
        if suffix == NUMBER_KINDS["boolean"]:
            key = "frequency_distribution" if isinstance(copy, LabelShareRule) else "ranges"
            held = list(copy.content[key].values())
            copy.content[key] = dict(zip(["True", "False"], held[:2]))
        out.append(copy)
    return out


def fresh_table(rules, frame):
    # The caller creates every rule's column with false before the checks, as a caller checking a whole
    # rule set would: one table of separate columns (copy=False keeps pandas from gluing them into one
    # block, which every later column assignment would split and copy). Inserting the columns one by
    # one would mostly time pandas' inserts.
    columns = {r.id: np.zeros(len(frame), dtype=bool) for r in rules}
    return pd.DataFrame(columns, index=frame.index, copy=False)


def check_all(rules, frame, check, result):
    for r in rules:
        check(r, frame, result)
    return result


def run(rules, frame, check):
    return check_all(rules, frame, check, fresh_table(rules, frame))


def native(rule, frame, result):
    rule._check_violations(frame, result)


def between_check(rule, payload, result_df):
    reference.value_band_check_between(rule, payload, result_df)


def bench_checks(rows, repeats, reference_repeats, memory=False, every=1):
    frame = with_text_kinds(payload(rows))
    rules = rule_set(every=every)
    value_bands = [r for r in rules if isinstance(r, ValueBandRule)]
    groups = {
        f"value band ({len(value_bands)})": value_bands,
        f"label share ({sum(isinstance(r, LabelShareRule) for r in rules)})":
            [r for r in rules if isinstance(r, LabelShareRule)],
        f"grouped band ({sum(isinstance(r, GroupedBandRule) for r in rules)})":
            [r for r in rules if isinstance(r, GroupedBandRule)],
        f"all ({len(rules)})": rules,
    }
    for dtype, suffix in TEXT_KINDS.items():
        for kind, label in ((LabelShareRule, "label share"), (GroupedBandRule, "grouped band")):
            group = on_text_kind([r for r in rules if isinstance(r, kind)], suffix)
            groups[f"{label} ({len(group)}), {dtype}"] = group
    for kind, label in ((LabelShareRule, "label share"), (GroupedBandRule, "grouped band")):
        for dtype, suffix in {"int64": "", **NUMBER_KINDS}.items():
            of_kind = [r for r in rules if isinstance(r, kind)]
            group = on_text_kind(of_kind, suffix, numbers=True) if suffix else [
                r for r in of_kind if int(r.columns[0][3:]) % 5 == 4]
            groups[f"{label} ({len(group)}), {dtype}"] = group
    print(f"\n{rows} payload rows, {frame.shape[1]} columns; {load_text()}")
    print(f"{'rules':<32}{'reference s':>14}{'native s':>12}{'ratio':>10}{'marked':>10}")
    lines = [(label, group, reference.check) for label, group in groups.items()]
    # What users commonly write for the value band (Series.between, spans merged at every check), as a
    # second line beside the fastest plain form.
    lines.insert(1, (f"value band ({len(value_bands)}), between", value_bands, between_check))
    for label, group, plain in lines:
        our_out = run(group, frame, native)
        pd.testing.assert_frame_equal(our_out, run(group, frame, plain))
        ref_time = median_time(lambda: run(group, frame, plain), reference_repeats)
        our_time = median_time(lambda: run(group, frame, native), repeats)
        print(f"{label:<32}{ref_time:>14.4f}{our_time:>12.4f}{ref_time / our_time:>9.2f}x{our_out.to_numpy().mean():>10.3f}")
    if memory:
        # The result table is made before the checks, so only what the checks add is measured.
        tables = {side: fresh_table(rules, frame) for side in ("ours", "reference")}
        ours = peak_growth_mb(lambda: check_all(rules, frame, native, tables["ours"]))
        theirs = peak_growth_mb(lambda: check_all(rules, frame, reference.check, tables["reference"]))
        print(f"peak memory added by all ({len(rules)}): native +{ours:.0f} MB, reference +{theirs:.0f} MB")
        for label, warm in (("a first check", False), ("a later check", True)):
            # A later check is what a rule set checking many payloads mostly does: each side has checked
            # another payload first, so what a first check keeps (remembered limits) is not counted.
            sides = {}
            for side, check in (("ours", native), ("reference", reference.check)):
                table, earlier = fresh_table(value_bands, frame), fresh_table(value_bands, frame)
                warmup = (lambda c=check, e=earlier: check_all(value_bands, frame, c, e)) if warm else None
                sides[side] = peak_growth_mb(lambda c=check, t=table: check_all(value_bands, frame, c, t), warmup)
            print(f"peak memory added by value band ({len(value_bands)}), {label}: native +{sides['ours']:.1f} MB, "
                  f"reference +{sides['reference']:.1f} MB")


SPAN_COLUMNS, BUCKET = 10, 1.0


def spans_payload(rows, dtype, seed=3):
    """SPAN_COLUMNS columns spread over the bands and past both ends; reals have 1 % missing."""
    rng = np.random.default_rng(seed)
    cols = {}
    for k in range(SPAN_COLUMNS):
        values = rng.uniform(-5 * BUCKET, 35 * BUCKET, rows)
        if dtype == "float64":
            values[rng.random(rows) < 0.01] = np.nan
            cols[f"x{k}"] = values
        else:
            cols[f"x{k}"] = np.floor(values).astype(dtype)
    return pd.DataFrame(cols)


def spans_rules(spans, seed=4):
    """One value band per column: `spans` groups of 3 buckets with gaps of 5 buckets between them, wider
    than the merge threshold, so each group stays a span of its own."""
    rng = np.random.default_rng(seed)
    rules = []
    for k in range(SPAN_COLUMNS):
        keys = [BUCKET * (8 * g + b) for g in range(spans) for b in range(3)]
        rule = ValueBandRule()
        rule.columns, rule.id, rule.constraint_learned = [f"x{k}"], f"vs{k}", True
        rule.content["ranges"] = {str(key): int(rng.integers(100, 1000)) for key in keys}
        rules.append(rule)
    return rules


def bench_spans(sizes, repeats, scaled=True):
    """Value bands of 1 to 4 spans against one >=/<= pair per span OR-ed (the reference's value band);
    with `scaled`, small tables are timed more often than `repeats`."""
    print(f"\nvalue band (10 rules, one column each) of 1-4 spans; {load_text()}")
    print(f"{'column':<10}{'spans':>6}{'rows':>10}{'reference s':>14}{'native s':>12}{'ratio':>10}{'marked':>10}")
    for dtype in ("float64", "int64"):
        for spans in range(1, 5):
            rules = spans_rules(spans)
            for rows in sizes:
                frame = spans_payload(rows, dtype)
                ours = run(rules, frame, native)
                pd.testing.assert_frame_equal(ours, run(rules, frame, reference.check))
                # Small tables take microseconds a check: more repeats keep their medians steady.
                count = repeats * (12 if rows <= 10_000 else 4 if rows <= 100_000 else 1) if scaled else repeats
                ref_time = median_time(lambda: run(rules, frame, reference.check), count)
                our_time = median_time(lambda: run(rules, frame, native), count)
                print(f"{dtype:<10}{spans:>6}{rows:>10}{ref_time:>14.5f}{our_time:>12.5f}{ref_time / our_time:>9.2f}x"
                      f"{ours.to_numpy().mean():>10.3f}")


def edges_document(edges, seed=6):
    """A learnt value band of `edges` bucket edges as its stored document holds them (texts of the edges),
    one apart with a gap of three at about every tenth."""
    rng = np.random.default_rng(seed)
    keys = np.cumsum(np.where(rng.random(edges) < 0.1, 3, 1))
    rule = ValueBandRule()
    rule.columns, rule.id, rule.constraint_learned = ["x"], "edges", True
    rule.content["ranges"] = {int(k): int(c) for k, c in zip(keys, rng.integers(1, 1000, edges))}
    return json.loads(json.dumps(rule.to_json()))


def bench_edges(edge_counts, rows, repeats):
    """A value band read from its document (from_json) and its first check of a payload, which makes the
    rule's bands from its edges: the time per edge should stay flat as the edges grow."""
    print(f"\nvalue band of many edges: from_json, and the first check of {rows:,} rows; {load_text()}")
    print(f"{'edges':>10}{'from_json s':>13}{'us/edge':>9}{'reference s':>13}{'ratio':>8}"
          f"{'first check s':>15}{'us/edge':>9}{'reference s':>13}{'ratio':>8}")
    for edges in edge_counts:
        document = edges_document(edges)

        def read():
            rule = ValueBandRule()
            rule.from_json(document)
            return rule

        assert read().to_json() == document, "the rule writes back another document than it read"
        highest = int(next(reversed(document["content"]["ranges"])))
        values = np.random.default_rng(7).uniform(-0.1, 1.1, rows) * highest
        frame = pd.DataFrame({"x": values})
        ours = run([read()], frame, native)
        theirs = run([reference.StoredValueBand(document)], frame, reference.value_band_check)
        pd.testing.assert_frame_equal(ours, theirs)
        read_ours = median_time(read, repeats)
        read_ref = median_time(lambda: reference.StoredValueBand(document), repeats)
        # A rule keeps its bands after its first check: each timed check is the first of a new rule.
        fresh = [read() for _ in range(repeats)]
        check_ours = median_time(lambda: run([fresh.pop()], frame, native), repeats)
        fresh = [reference.StoredValueBand(document) for _ in range(repeats)]
        check_ref = median_time(lambda: run([fresh.pop()], frame, reference.value_band_check), repeats)
        print(f"{edges:>10,}{read_ours:>13.4f}{read_ours / edges * 1e6:>9.3f}{read_ref:>13.4f}"
              f"{read_ref / read_ours:>7.2f}x{check_ours:>15.4f}{check_ours / edges * 1e6:>9.3f}{check_ref:>13.4f}"
              f"{check_ref / check_ours:>7.2f}x", flush=True)


def bench_threads(rows, repeats, workers=4, every=1):
    """The rule set on `workers` different payloads, one after another and from as many threads."""
    frames = [payload(rows, seed=10 + k) for k in range(workers)]
    rules = rule_set(every=every)
    # The pandas reference is slow at large sizes: it checks the first payload there, and every
    # threaded result must equal the one made alone.
    checked = frames if rows <= 100_000 else frames[:1]
    for frame in checked:
        pd.testing.assert_frame_equal(run(rules, frame, native), run(rules, frame, reference.check))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        alone = [run(rules, f, native) for f in frames]
        together = list(pool.map(lambda f: run(rules, f, native), frames))
        for a, b in zip(alone, together):
            pd.testing.assert_frame_equal(a, b)
        serial = median_time(lambda: [run(rules, f, native) for f in frames], repeats)
        threaded = median_time(lambda: list(pool.map(lambda f: run(rules, f, native), frames)), repeats)
    print(f"\nall ({len(rules)}) on {workers} payloads of {rows} rows: serial {serial:.3f} s, {workers} threads "
          f"{threaded:.3f} s, speed-up {serial / threaded:.2f}x")


def big_rule_set(count=10_000, seed=2):
    rng = np.random.default_rng(seed)
    s = FeatureRuleSet()
    for k in range(NUMERIC):
        col = DataColumn(f"num{k}", ColumnType.NUMERIC_CONTINUOUS)
        col.count, col.approx_count_distinct, col.min, col.max = 1000, 900, 0.0, 1.0
        col.mean, col.std, col.percentiles, col.bin_width = 0.5, 0.2, [0.25, 0.5, 0.75], 0.05
        col.tail_thresholds = {"1%": 0.01, "99%": 0.99}
        s.add_cl(col)
    base = rule_set(seed)
    for i in range(count):
        template = base[i % len(base)]
        rule = type(template)()
        rule.from_json(json.loads(json.dumps(template.to_json())))
        rule.id = f"{template.id}-{i}"
        s.add_ctr(rule)
    return s


def bench_document(count, repeats):
    rules = big_rule_set(count)
    text = json.dumps(rules.to_json())
    write_time = median_time(lambda: json.dumps(rules.to_json()), repeats)

    def read():
        back = FeatureRuleSet()
        back.from_json(json.loads(text))
        return back

    back = read()
    read_time = median_time(read, repeats)
    # A loaded rule set writes back the document it was read from, its columns' statistics included.
    assert json.dumps(back.to_json()) == text, "the written-back document differs from the one read"
    print(f"\nconstraints document of {count} rules ({len(text) / 1e6:.1f} MB of JSON text)")
    print(f"to_json + json.dumps   {write_time:.3f} s")
    print(f"json.loads + from_json {read_time:.3f} s")


def main():
    # One column per rule fragments the result table; pandas warns about that, which is beside the point.
    warnings.simplefilter("ignore", pd.errors.PerformanceWarning)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--thread-rows", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--span-rows", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--document-rules", type=int, default=10_000)
    parser.add_argument("--edges", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--edge-rows", type=int, default=100_000)
    parser.add_argument("--smallest", action="store_true",
                        help="every case once on 1,000 rows with every seventh rule; a document of 300 rules")
    args = parser.parse_args()
    if args.smallest:
        args.rows = args.thread_rows = args.span_rows = [1_000]
        args.repeats, args.document_rules = 1, 300
        args.edges, args.edge_rows = [1_000], 1_000
    every = 7 if args.smallest else 1
    # Small tables take little time a check: more repeats keep their medians steady.
    small_repeats = args.repeats if args.smallest else max(args.repeats, 5)
    for rows in args.rows:
        bench_checks(rows, repeats=small_repeats if rows <= 10_000 else args.repeats,
                     reference_repeats=small_repeats if rows <= 10_000 else args.repeats,
                     memory=rows == max(args.rows), every=every)
    bench_spans(args.span_rows, small_repeats, scaled=not args.smallest)
    bench_edges(args.edges, args.edge_rows, args.repeats)
    for rows in args.thread_rows:
        bench_threads(rows, args.repeats, every=every)
    bench_document(args.document_rules, args.repeats)


if __name__ == "__main__":
    main()
