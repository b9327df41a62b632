"""Majority/minority mapping and group counts of the batch indirect-bias analysis on local[2] Spark:
4 protected groups, 5 correlated attributes (three categorical, two numerical).

Run with the staged build on PYTHONPATH:
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_proxy_group_counter.py [--rows 100000 1000000]
    [--smallest]

--smallest runs once at 10^4 rows: it shows that the benchmark runs to its end, its equal-results checks
included; its figures mean nothing.

Per size it first checks the Spark results against the pandas forms in reference/indirect_bias.py (value
shares of the categorical attributes, all group counts), then reports, per step, the Spark jobs started
(from the status tracker), the median wall time of the repeats, and the ratio to the pandas median.
"""
import argparse
import math
import os
import pathlib
import statistics
import sys
import tempfile
import time

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from bench.measure import median_time, report_load  # noqa: E402
from bench.reference import indirect_bias as reference  # noqa: E402
from bench.spark import spark_session  # noqa: E402

from orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_finder import BandAssigners  # noqa: E402
from orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_group_counter import ProxyGroupCounter  # noqa: E402

GROUPS = ["g0", "g1", "g2", "g3"]
DETAILS = {"feature": "grp", "majority": ["g0", "g1"], "minority": ["g2", "g3"]}
ATTRIBUTES = ["region", "segment", "flag", "income", "age"]
CATEGORICAL = {"region", "segment", "flag"}
SCHEMA = "grp string, region string, segment string, flag boolean, income double, age int, fav boolean"


def table(rows, seed=0):
    rng = np.random.default_rng(seed)
    grp = rng.choice(GROUPS, rows, p=[0.4, 0.3, 0.2, 0.1])
    region = rng.choice([f"r{i}" for i in range(5)], rows).astype(object)
    region[rng.random(rows) < 0.02] = None
    segment = rng.choice([f"s{i:02d}" for i in range(12)], rows)
    shift = np.array([GROUPS.index(g) for g in grp])
    income = np.round(rng.normal(40000 + 5000 * shift, 9000, rows), 2)
    income[rng.random(rows) < 0.01] = np.nan
    age = rng.integers(18, 80, rows)
    fav = rng.random(rows) < 0.3 + 0.1 * shift
    return pd.DataFrame(
        {"grp": grp, "region": region, "segment": segment, "flag": rng.random(rows) < 0.5, "income": income,
         "age": age, "fav": fav}
    )


def spark_steps(spark, df, tag):
    """Runs both steps as a fairness batch job chains them; returns results, job counts and times."""
    from pyspark.sql import functions as F

    sc = spark.sparkContext
    tracker = sc.statusTracker()
    sc.setJobGroup(f"mapping-{tag}", "mapping")
    t0 = time.perf_counter()
    majority, minority = BandAssigners.find_correlated_maj_min(df, DETAILS, ATTRIBUTES)
    mapping_time = time.perf_counter() - t0
    mapping_jobs = len(tracker.getJobIdsForGroup(f"mapping-{tag}"))

    counted, counts_time, caller_jobs = {}, 0.0, 0
    for entry in majority + minority:
        group = entry["feature_value"]
        sc.setJobGroup(f"caller-{tag}-{group}", "caller")
        group_df = df.filter(F.col("grp") == group)
        fav_df = group_df.filter(F.col("fav"))
        group_count, fav_count = group_df.count(), fav_df.count()
        caller_jobs += len(tracker.getJobIdsForGroup(f"caller-{tag}-{group}"))
        sc.setJobGroup(f"counts-{tag}", "counts")
        t0 = time.perf_counter()
        counted[group] = ProxyGroupCounter.get_correlated_attr_group_counts(
            group, entry["correlations"], group_df, fav_df, group_count, fav_count
        )
        ProxyGroupCounter.get_correlated_attr_dist_values("grp", group, counted[group], "group")
        counts_time += time.perf_counter() - t0
    counts_jobs = len(tracker.getJobIdsForGroup(f"counts-{tag}"))
    return (majority + minority, counted), (mapping_jobs, counts_jobs, caller_jobs), (mapping_time, counts_time)


def pandas_mapping(pdf):
    out = {}
    for group in GROUPS:
        rows = pdf[pdf["grp"] == group]
        out[group] = {a: reference.categorical_shares(rows[a]) for a in ATTRIBUTES if a in CATEGORICAL}
    return out


def pandas_counts(pdf, mapping):
    out = {}
    for entry in mapping:
        rows = pdf[pdf["grp"] == entry["feature_value"]]
        fav = rows[rows["fav"]]
        out[entry["feature_value"]] = reference.group_counts(rows, fav, entry["correlations"], CATEGORICAL, len(rows))
    return out


def check(pdf, mapping, counted):
    for entry in mapping:
        got = {c["feature"]: c["values"] for c in entry["correlations"]}
        rows = pdf[pdf["grp"] == entry["feature_value"]]
        for attribute in CATEGORICAL:
            # Values with equal shares may stand in any order, so the tenth place may go to either.
            every = reference.categorical_shares(rows[attribute], top=None)
            ours = {v["feature_value"]: v["relative_weight"] for v in got[attribute]}
            assert all(every[k] == v for k, v in ours.items()), attribute
            assert sorted(ours.values(), reverse=True) == sorted(every.values(), reverse=True)[:10], attribute
        for attribute in ("income", "age"):
            assert math.isclose(sum(v["relative_weight"] for v in got[attribute]), 1.0, abs_tol=1e-3)
    want = pandas_counts(pdf, mapping)
    for group, attrs in counted.items():
        simple = {a: [(e["feature_value"], e["fav_count"], e["total_count"], e["row_percent"]) for e in entries]
                  for a, entries in attrs.items()}
        assert simple == want[group], group


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--smallest", action="store_true", help="once at 10^4 rows")
    args = parser.parse_args()
    if args.smallest:
        args.rows, args.repeats = [10_000], 1
    spark = spark_session("bench-indirect-bias")
    report_load("start")
    try:
        for rows in args.rows:
            pdf = table(rows)
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "rows.csv")
                pdf.to_csv(path, index=False)
                df = spark.read.csv(path, header=True, schema=SCHEMA)
                runs = [spark_steps(spark, df, f"{rows}-{i}") for i in range(args.repeats)]
                (mapping, counted), jobs, _ = runs[0]
                check(pdf, mapping, counted)
                mapping_median = statistics.median(r[2][0] for r in runs)
                counts_median = statistics.median(r[2][1] for r in runs)
                ref_mapping = median_time(lambda: pandas_mapping(pdf), args.repeats)
                ref_counts = median_time(lambda: pandas_counts(pdf, mapping), args.repeats)
            print(f"{rows:>9} rows, 4 groups, 5 attributes: results equal the pandas reference")
            print(f"  mapping: {jobs[0]:3d} Spark jobs, {mapping_median:7.2f} s  (pandas shares only {ref_mapping:6.2f} s, "
                  f"ratio {mapping_median / ref_mapping:6.1f})")
            print(f"  counts:  {jobs[1]:3d} Spark jobs, {counts_median:7.2f} s  (pandas {ref_counts:6.2f} s, "
                  f"ratio {counts_median / ref_counts:6.1f}); the caller's group and favourable row counts: "
                  f"{jobs[2]} jobs")
    finally:
        spark.stop()
        report_load("end")


if __name__ == "__main__":
    main()
