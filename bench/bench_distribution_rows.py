"""Benchmark of the runtime distribution rows against the plain pandas/NumPy reference in
bench/reference/runtime_distribution.py, and timing of the runtime proxy search.

Distribution rows: a labelled table whose group (ages 18 to 60) holds 2 x 10^4, 2 x 10^5 and 10^6 rows,
with an int attribute with stored values, a float attribute with stored bins and a text attribute
with 5,000 distinct values (no stored values), two favourable and two unfavourable labels. Threads:
four tables of 2 x 10^5 group rows on four threads against one after another. Proxy search: 10^5 rows
x 20 columns. Every case first checks that both give the same result, then reports the medians
measured in this run and their ratio; the groupby form users commonly write is a second, labelled line,
and the peak memory each side adds to the process is given at the largest size. The four threads are
started before the timing and released together on each round.

Run with the staged build on the path:
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_distribution_rows.py [--quick | --smallest]

--smallest runs every case once at 2 x 10^4 group rows (proxy search: 10^4 rows): it shows that the
benchmark runs to its end, its equal-results checks included; its figures mean nothing.
"""
import argparse
import pathlib
import sys
import threading
import warnings

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from bench.measure import load_text, median_time, report_load  # noqa: E402
from bench.memory import peak_growth_mb  # noqa: E402
from bench.reference.runtime_distribution import (  # noqa: E402
    reference_distribution, reference_distribution_groupby, reference_group_rows, reference_proxy_search)

from service.runtime.indirect_bias.utils.association_scanner import AssociationScanner  # noqa: E402
from service.runtime.indirect_bias.utils.proxy_fairness_ops import ProxyFairnessOps  # noqa: E402

INPUTS = {"class_label": "y", "favourable_class": [1, 3], "unfavourable_class": [0, 2]}
GROUP = [18, 60]


def labelled_table(group_rows, seed=0):
    """A table with `group_rows` rows in the group and a quarter as many outside it."""
    rng = np.random.default_rng(seed)
    rows = group_rows + group_rows // 4
    age = np.concatenate([rng.integers(18, 61, group_rows), rng.integers(61, 90, rows - group_rows)])
    rng.shuffle(age)
    cities = np.array([f"city-{i:04d}" for i in range(5000)], dtype=object)
    return pd.DataFrame({
        "age": age.astype("int64"),
        "zip": rng.integers(0, 100, rows).astype("int64"),
        "income": np.round(rng.gamma(4.0, 12.5, rows), 2),
        "city": cities[rng.integers(0, len(cities), rows)],
        "y": rng.integers(0, 4, rows).astype("int64"),
    })


def stored_configuration(data):
    """Stored correlations of the group: zip by 60 single values, income by 10 bins, city by none."""
    edges = np.round(np.quantile(data["income"], np.linspace(0, 1, 11)), 2)
    bins = [[float(edges[i]), float(edges[i + 1] - 0.01)] for i in range(9)] + [[float(edges[9]), float(edges[10])]]
    correlations = [
        {"feature": "zip", "values": [{"feature_value": int(v), "relative_weight": 0.01} for v in range(0, 120, 2)]},
        {"feature": "income", "values": [{"feature_value": b, "relative_weight": 0.1} for b in bins]},
        {"feature": "city", "values": []},
    ]
    details = {"feature": "age", "majority": [GROUP], "minority": [],
               "correlated_majority": [{"feature_value": GROUP, "correlations": correlations}]}
    return {"parameters": {"features": [details]}}, correlations


def ours(data, config):
    return ProxyFairnessOps.compute_correlated_attr_distribution(data, config, INPUTS, "age", GROUP, True)


def reference(data, correlations):
    columns = [c["feature"] for c in correlations] + [INPUTS["class_label"]]
    return reference_distribution(reference_group_rows(data, "age", GROUP, columns), correlations, INPUTS)


def reference_groupby(data, correlations):
    return reference_distribution_groupby(reference_group_rows(data, "age", GROUP), correlations, INPUTS)


class Workers:
    """Threads started once, each running its own function on every round: a round releases them all
    at once and ends when the last is done, so thread start-up is no part of the timing."""

    def __init__(self, functions):
        self.functions = functions
        self.start = threading.Barrier(len(functions) + 1)
        self.done = threading.Barrier(len(functions) + 1)
        self.results = [None] * len(functions)
        self.errors = []
        self.closing = False
        self.threads = [threading.Thread(target=self.work, args=(i,), daemon=True) for i in range(len(functions))]
        for t in self.threads:
            t.start()

    def work(self, i):
        while True:
            self.start.wait()
            if self.closing:
                return
            try:
                self.results[i] = self.functions[i]()
            except BaseException as exc:  # reported by the round
                self.errors.append(exc)
            self.done.wait()

    def __call__(self):
        self.start.wait()
        self.done.wait()
        if self.errors:
            raise self.errors[0]
        results, self.results = self.results, [None] * len(self.functions)
        return results

    def close(self):
        self.closing = True
        self.start.wait()
        for t in self.threads:
            t.join()


def bench_sizes(sizes, repeats):
    print("distribution rows (group rows: ours / plain reference = ratio)")
    for n in sizes:
        data = labelled_table(n)
        config, correlations = stored_configuration(data)
        expected = reference(data, correlations)
        assert ours(data, config) == expected, "results differ"
        assert reference_groupby(data, correlations) == expected, "the groupby form differs"
        t_ours = median_time(lambda: ours(data, config), repeats)
        t_ref = median_time(lambda: reference(data, correlations), repeats)
        t_groupby = median_time(lambda: reference_groupby(data, correlations), min(repeats, 3))
        print(f"  {n:>9,}: {t_ours * 1e3:8.2f} ms / {t_ref * 1e3:8.2f} ms = {t_ref / t_ours:5.2f}x   [{load_text()}]")
        print(f"  {'':>9}  the groupby form with pd.cut users commonly write: {t_groupby * 1e3:8.1f} ms "
              f"= {t_groupby / t_ours:5.1f}x")


def bench_memory(n):
    data = labelled_table(n)
    config, correlations = stored_configuration(data)
    ours_mb = peak_growth_mb(lambda: ours(data, config))
    ours_next_mb = peak_growth_mb(lambda: ours(data, config), warmup=lambda: ours(data, config))
    ref_mb = peak_growth_mb(lambda: reference(data, correlations))
    ref_next_mb = peak_growth_mb(lambda: reference(data, correlations), warmup=lambda: reference(data, correlations))
    print(f"peak memory added at {n:,} group rows: ours {ours_mb:.1f} MB (a later call {ours_next_mb:.1f} MB), "
          f"plain reference {ref_mb:.1f} MB (a later call {ref_next_mb:.1f} MB)")


def bench_threads(n, repeats):
    tables = [labelled_table(n, seed) for seed in range(4)]
    configs = [stored_configuration(t)[0] for t in tables]
    expected = [ours(t, c) for t, c in zip(tables, configs)]

    def one_after_another():
        return [ours(t, c) for t, c in zip(tables, configs)]

    four_threads = Workers([lambda i=i: ours(tables[i], configs[i]) for i in range(4)])
    try:
        assert four_threads() == expected, "threaded results differ"
        t_seq = median_time(one_after_another, repeats)
        t_par = median_time(four_threads, repeats)
    finally:
        four_threads.close()
    print(f"threads (4 tables of {n:,} group rows): one after another {t_seq * 1e3:.1f} ms, "
          f"4 threads {t_par * 1e3:.1f} ms = {t_seq / t_par:.2f}x")


def proxy_table(rows, seed=1):
    """20 columns: a protected text attribute, 18 predictors (int, float, text) and a label."""
    rng = np.random.default_rng(seed)
    g = rng.choice(["f", "m"], rows)
    signal = (g == "m").astype(float)
    columns = {"g": g.astype(object)}
    for i in range(6):
        columns[f"i{i}"] = (rng.integers(0, 10, rows) + (3 * signal if i == 0 else 0)).astype("int64")
    for i in range(8):
        columns[f"f{i}"] = rng.normal(0, 1, rows) + (1.5 * signal if i == 0 else 0)
    for i in range(4):
        columns[f"t{i}"] = rng.choice([f"v{k}" for k in range(12)], rows).astype(object)
    columns["y"] = rng.integers(0, 2, rows).astype("int64")
    return pd.DataFrame(columns)


def bench_proxy_search(rows, repeats):
    table = proxy_table(rows)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = AssociationScanner.find_co_related_attributes(table, "g", "y")
        assert got == reference_proxy_search(table, "g", "y"), "proxy lists differ"
        t_ours = median_time(lambda: AssociationScanner.find_co_related_attributes(table, "g", "y"), repeats)
        t_ref = median_time(lambda: reference_proxy_search(table, "g", "y"), repeats)
    print(f"proxy search ({rows:,} rows x {table.shape[1]} columns): {t_ours * 1e3:.1f} ms / "
          f"{t_ref * 1e3:.1f} ms = {t_ref / t_ours:.2f}x  (result: {got})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="smaller sizes and fewer repeats")
    parser.add_argument("--smallest", action="store_true", help="every case once at its smallest size")
    args = parser.parse_args()
    report_load("start")
    if args.smallest:
        bench_sizes([20_000], 1)
        bench_memory(20_000)
        bench_threads(20_000, 1)
        bench_proxy_search(10_000, 1)
    else:
        repeats = 3 if args.quick else 7
        bench_sizes([20_000, 200_000] if args.quick else [20_000, 200_000, 1_000_000], repeats)
        bench_memory(200_000 if args.quick else 1_000_000)
        bench_threads(200_000, repeats)
        bench_proxy_search(100_000, 3)
    report_load("end")


if __name__ == "__main__":
    main()
