"""Benchmark of the service pair rule against the pandas reference in bench/reference/pair_rule.py.

Checks: payloads of 10^2, 10^4, 10^5 and 10^6 rows (text source column, integer target column) against
rules with 10 and 1,000 rare pairs, the peak memory each side adds at 10^6 rows, and the same check on 4
payloads one after another and from 4 threads. Learning: 10^6 rows with 1,000 x 1,000 categories, and 400,000 rows
at 2,560, 10,240, 40,960 and 163,840 categories per column against the reference that visits every pair in NumPy
blocks (run where it takes less than about a minute: not at 163,840, where it would visit 2.7 * 10^10 pairs). Every
case first checks that both give the same result, then reports the medians measured in this run and their ratio.

Run with the staged build on the path:
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_pair_rule.py [--quick | --smallest]

--smallest runs every case once at 100 payload rows (learning: 10^4 rows, 100 x 100 and 400 x 400 categories): it shows
that the benchmark runs to its end, its equal-results checks included; its figures mean nothing.
"""
import argparse
import concurrent.futures
import pathlib
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from bench.memory import peak_growth_mb  # noqa: E402
from bench.measure import median_time, report_load  # noqa: E402
from bench.reference.pair_rule import reference_check, reference_learn, reference_learn_every_pair  # noqa: E402

from service.core.constraints.column import DataColumn  # noqa: E402
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule  # noqa: E402

SOURCES = [f"s{i}" for i in range(100)]
TARGETS = list(range(100))


def make_rule(pairs, rng):
    """A restored rule with `pairs` rare pairs over the source texts and target integers."""
    chosen = rng.choice(len(SOURCES) * len(TARGETS), size=pairs, replace=False)
    by_source = {}
    for code in sorted(chosen):
        by_source.setdefault(SOURCES[code // len(TARGETS)], []).append(TARGETS[code % len(TARGETS)])
    combos = [{"source_value": s, "target_values": sorted(t)} for s, t in sorted(by_source.items())]
    doc = {
        "name": "pair_cooccurrence_rule",
        "id": "7f1c2a9e-0d4b-4c55-9a51-1f7c2e8b9d10",
        "kind": "two_column",
        "columns": ["src", "trg"],
        "content": {"source_column": "src", "target_column": "trg", "rare_combinations": combos},
    }
    rule = PairCooccurrenceRule()
    rule.from_json(doc)
    return rule, doc


def make_payload(rows, rng):
    src = np.array(SOURCES, dtype=object)[rng.integers(0, len(SOURCES), rows)]
    trg = rng.integers(0, len(TARGETS), rows)
    return pd.DataFrame({"scoring_id": np.arange(rows), "src": src, "trg": trg})


def bench_check(rows, pairs, repeats, rng):
    rule, doc = make_rule(pairs, rng)
    payload = make_payload(rows, rng)
    base = payload[["scoring_id"]]

    ours_df, ref_df = base.copy(), base.copy()
    ours = rule.check_violations(payload, ours_df)
    ref = reference_check(doc, payload, ref_df)
    assert ours == ref, "violation info differs from the reference"
    pd.testing.assert_frame_equal(ours_df, ref_df)
    marked = int(ours_df[doc["id"]].notna().sum()) if doc["id"] in ours_df else 0

    ref_repeats = max(1, min(repeats, int(2e6 // (rows * pairs) or 1)))
    t_ours = median_time(lambda: rule.check_violations(payload, base.copy()), repeats)
    t_ref = median_time(lambda: reference_check(doc, payload, base.copy()), ref_repeats)
    print(f"check  rows={rows:>9,} pairs={pairs:>5,} marked={marked:>7,}  ours={t_ours * 1e3:9.3f} ms  "
          f"reference={t_ref * 1e3:10.3f} ms  ratio={t_ref / t_ours:8.1f}x", flush=True)


def bench_memory(rows, pairs, rng):
    """Peak memory each side adds to check one payload, on its first check and on a later one (buffers
    kept between calls show as the difference); the result tables are made beforehand."""
    rule, doc = make_rule(pairs, rng)
    payload = make_payload(rows, rng)
    tables = [payload[["scoring_id"]].copy() for _ in range(4)]
    ours = peak_growth_mb(lambda: rule.check_violations(payload, tables[0]))
    theirs = peak_growth_mb(lambda: reference_check(doc, payload, tables[1]))
    ours_next = peak_growth_mb(lambda: rule.check_violations(payload, tables[0]),
                               warmup=lambda: rule.check_violations(payload, tables[2]))
    theirs_next = peak_growth_mb(lambda: reference_check(doc, payload, tables[1]),
                                 warmup=lambda: reference_check(doc, payload, tables[3]))
    print(f"memory rows={rows:>9,} pairs={pairs:>5,}  peak added by the first check: ours +{ours:.0f} MB, "
          f"reference +{theirs:.0f} MB; by a later one: ours +{ours_next:.0f} MB, reference +{theirs_next:.0f} MB",
          flush=True)


def bench_threads(rows, pairs, repeats, rng, workers=4):
    """The same check on `workers` different payloads, one after another and from as many threads."""
    rule, doc = make_rule(pairs, rng)
    payloads = [make_payload(rows, rng) for _ in range(workers)]
    bases = [p[["scoring_id"]] for p in payloads]
    for payload, base in zip(payloads, bases):
        ours_df, ref_df = base.copy(), base.copy()
        assert rule.check_violations(payload, ours_df) == reference_check(doc, payload, ref_df)
        pd.testing.assert_frame_equal(ours_df, ref_df)

    def serial():
        for payload, base in zip(payloads, bases):
            rule.check_violations(payload, base.copy())

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        def threaded():
            list(pool.map(lambda pb: rule.check_violations(pb[0], pb[1].copy()), zip(payloads, bases)))

        threaded()
        t_serial = median_time(serial, repeats)
        t_threads = median_time(threaded, repeats)
    print(f"threads rows={rows:>9,} pairs={pairs:>5,} payloads={workers}  serial={t_serial * 1e3:9.3f} ms  "
          f"{workers} threads={t_threads * 1e3:9.3f} ms  speed-up={t_serial / t_threads:5.2f}x", flush=True)


def make_training(rows, categories, rng):
    """Skewed categories with a strong tie between source and target, so many pairs are rare."""
    weights = 1.0 / np.arange(1, categories + 1)
    weights /= weights.sum()
    src = rng.choice(categories, size=rows, p=weights)
    partner = rng.permutation(categories)[src]
    independent = rng.choice(categories, size=rows, p=weights)
    trg = np.where(rng.random(rows) < 0.95, partner, independent)
    return pd.DataFrame({"src": np.array([f"c{i:06d}" for i in range(categories)], dtype=object)[src], "trg": trg})


def bench_learn(rows, categories, repeats, rng):
    table = make_training(rows, categories, rng)
    src_col = DataColumn.from_series(table["src"])
    trg_col = DataColumn.from_series(table["trg"])

    rule = PairCooccurrenceRule()
    rule.learn_constraints(src_col, trg_col, table)
    ref = reference_learn("src", "trg", src_col.value_counts, trg_col.value_counts, table)
    assert rule.content["rare_combinations"] == ref, "learnt pairs differ from the reference"
    n_pairs = sum(len(e["target_values"]) for e in ref)

    t_ours = median_time(lambda: PairCooccurrenceRule().learn_constraints(src_col, trg_col, table), repeats)
    t_ref = median_time(
        lambda: reference_learn("src", "trg", src_col.value_counts, trg_col.value_counts, table), max(1, repeats // 3)
    )
    print(f"learn  rows={rows:>9,} categories={categories:,}x{categories:,} rare pairs={n_pairs:,}  "
          f"ours={t_ours * 1e3:9.1f} ms  reference={t_ref * 1e3:10.1f} ms  ratio={t_ref / t_ours:6.1f}x", flush=True)


def bench_learn_categories(rows, categories, repeats, rng, reference_pairs=2e9):
    """Learning at a fixed row count as the categories per column grow: the time should follow rows +
    categories. The every-pair reference runs while sources x targets stays below `reference_pairs`."""
    table = make_training(rows, categories, rng)
    src_col = DataColumn.from_series(table["src"])
    trg_col = DataColumn.from_series(table["trg"])
    rule = PairCooccurrenceRule()
    rule.learn_constraints(src_col, trg_col, table)
    n_pairs = sum(len(e["target_values"]) for e in rule.rare_combinations)
    t_ours = median_time(lambda: PairCooccurrenceRule().learn_constraints(src_col, trg_col, table), repeats)
    line = (f"learn  rows={rows:>9,} categories per column={categories:>8,} rare pairs={n_pairs:>8,}  "
            f"ours={t_ours * 1e3:9.1f} ms ({t_ours / (rows + 2 * categories) * 1e9:6.1f} ns per row or category)")
    pairs = len(src_col.value_counts) * len(trg_col.value_counts)
    if pairs <= reference_pairs:
        def every_pair():
            return reference_learn_every_pair("src", "trg", src_col.value_counts, trg_col.value_counts, table)

        assert rule.rare_combinations == every_pair(), "learnt pairs differ from the every-pair reference"
        t_ref = median_time(every_pair, 1)
        line += f"  every-pair reference={t_ref * 1e3:10.1f} ms  ratio={t_ref / t_ours:7.1f}x"
    else:
        line += f"  every-pair reference not run ({pairs:.2e} pairs)"
    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="skip the 10^6-row cases")
    parser.add_argument("--smallest", action="store_true", help="every case once at its smallest size")
    args = parser.parse_args()
    rng = np.random.default_rng(7)
    report_load("start")
    if args.smallest:
        for pairs in (10, 1000):
            bench_check(100, pairs, repeats=1, rng=rng)
        bench_memory(100, 1000, rng=rng)
        bench_threads(100, 1000, repeats=1, rng=rng)
        bench_learn(10_000, 100, repeats=1, rng=rng)
        bench_learn_categories(10_000, 400, repeats=1, rng=rng)
        report_load("end")
        return
    sizes = [100, 10_000] if args.quick else [100, 10_000, 100_000, 1_000_000]
    for rows in sizes:
        for pairs in (10, 1000):
            bench_check(rows, pairs, repeats=21 if rows < 1_000_000 else 7, rng=rng)
    if not args.quick:
        bench_memory(1_000_000, 1000, rng=rng)
    for rows in [10_000] if args.quick else [100_000, 1_000_000]:
        bench_threads(rows, 1000, repeats=7, rng=rng)
    if args.quick:
        bench_learn(100_000, 100, repeats=3, rng=rng)
    else:
        bench_learn(1_000_000, 1000, repeats=3, rng=rng)
    for categories in [2_560, 10_240] if args.quick else [2_560, 10_240, 40_960, 163_840]:
        bench_learn_categories(400_000, categories, repeats=3, rng=rng)
    report_load("end")


if __name__ == "__main__":
    main()
