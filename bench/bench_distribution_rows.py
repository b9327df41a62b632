"""Benchmark of the runtime distribution rows against the pandas reference in
bench/reference/runtime_distribution.py, and timing of the runtime proxy search.

Distribution rows: a labelled table whose group (ages 18 to 60) holds 2 x 10^4, 2 x 10^5 and 10^6 rows,
with an int attribute with stored values, a float attribute with stored bins and a text attribute
with 5,000 distinct values (no stored values), two favourable and two unfavourable labels. Threads:
four tables of 2 x 10^5 group rows on four threads against one after another. Proxy search: 10^5 rows
x 20 columns. Every case first checks that both give the same result, then reports the medians
measured in this run and their ratio.

Run with the staged build on the path:
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_distribution_rows.py [--quick]
"""
import argparse
import pathlib
import statistics
import sys
import threading
import time
import warnings

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from bench.reference.runtime_distribution import (  # noqa: E402
    reference_distribution, reference_group_rows, reference_proxy_search)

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
    return reference_distribution(reference_group_rows(data, "age", GROUP), correlations, INPUTS)


def median_time(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def bench_sizes(sizes, repeats):
    print("distribution rows (group rows: ours / pandas reference = ratio)")
    for n in sizes:
        data = labelled_table(n)
        config, correlations = stored_configuration(data)
        assert ours(data, config) == reference(data, correlations), "results differ"
        t_ours = median_time(lambda: ours(data, config), repeats)
        t_ref = median_time(lambda: reference(data, correlations), repeats)
        print(f"  {n:>9,}: {t_ours * 1e3:8.2f} ms / {t_ref * 1e3:8.2f} ms = {t_ref / t_ours:5.1f}x faster")


def bench_threads(n, repeats):
    tables = [labelled_table(n, seed) for seed in range(4)]
    configs = [stored_configuration(t)[0] for t in tables]
    expected = [ours(t, c) for t, c in zip(tables, configs)]

    def one_after_another():
        return [ours(t, c) for t, c in zip(tables, configs)]

    def four_threads():
        results = [None] * 4

        def run(i):
            results[i] = ours(tables[i], configs[i])

        threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return results

    assert four_threads() == expected, "threaded results differ"
    t_seq = median_time(one_after_another, repeats)
    t_par = median_time(four_threads, repeats)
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
    args = parser.parse_args()
    repeats = 3 if args.quick else 7
    bench_sizes([20_000, 200_000] if args.quick else [20_000, 200_000, 1_000_000], repeats)
    bench_threads(200_000, repeats)
    bench_proxy_search(100_000, 3)


if __name__ == "__main__":
    main()
