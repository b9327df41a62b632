"""Benchmark of the rule-by-rule Spark learner (FeatureRuleLearner.learn_constraints).

Spark does the scanning, so what counts is what the driver makes it do: the number of Spark jobs one
learning call starts (from the status tracker) and its wall time as a ratio to one full scan of the same
frame (count() after the same read). A generated frame of 20 columns is written to Parquet once and read
back: 10 continuous columns (uniform and normal reals, uniform integers), 8 categorical columns with 5 to
40 categories and 2 discrete columns. Each size learns once; the scan is the median of five counts.

Run with the staged build on the path:
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_learner.py [--quick | --smallest]

--smallest learns 10^4 rows of 6 columns (one of each kind, two categorical) with one count: it shows that
the benchmark runs to its end; its figures mean nothing.
"""
import argparse
import logging
import os
import pathlib
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from bench.spark import spark_session  # noqa: E402

CATEGORIES = [5, 10, 15, 20, 25, 30, 35, 40]
# The bucket limit grows with this modifier; at 10^6 rows the normal columns need their tails cut to fit.
OPTIONS = dict(enable_two_col_learner=True, categorical_unique_threshold=0.05, max_distinct_categories=400,
               max_ranges_modifier=6.0, tail_discard_threshold=0.01)


def write_frame(spark, rows, path, few=False):
    """The 20 columns, or with `few` the first of each kind and the first two categorical ones."""
    from pyspark.sql import functions as F

    many = 1 if few else None
    cols = []
    for i in range(4)[:many]:
        cols.append((F.rand(100 + i) * 1000.0).alias(f"uniform_{i}"))
    for i in range(4)[:many]:
        cols.append((F.randn(200 + i) * 15.0 + 50.0).alias(f"normal_{i}"))
    for i in range(2)[:many]:
        cols.append(F.floor(F.rand(300 + i) * 100000).cast("long").alias(f"whole_{i}"))
    for i, k in enumerate(CATEGORIES[:2] if few else CATEGORIES):
        cols.append(F.concat(F.lit(f"k{k}_"), F.floor(F.rand(400 + i) * k).cast("string")).alias(f"cat_{k}"))
    for i in range(2)[:many]:
        cols.append(F.floor(F.rand(500 + i) * 8).cast("int").alias(f"level_{i}"))
    spark.range(rows).select(cols).write.mode("overwrite").parquet(path)
    return [c for c in spark.read.parquet(path).columns]


def jobs_of(spark, group, action):
    sc = spark.sparkContext
    sc.setJobGroup(group, group)
    try:
        start = time.perf_counter()
        result = action()
        elapsed = time.perf_counter() - start
    finally:
        sc.setLocalProperty("spark.jobGroup.id", None)
    return result, elapsed, len(sc.statusTracker().getJobIdsForGroup(group))


def run(spark, rows, folder, counts=5, few=False):
    from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner

    path = os.path.join(folder, f"frame_{rows}.parquet")
    columns = write_frame(spark, rows, path, few)
    categorical = [c for c in columns if c.startswith("cat_")]

    from pyspark.sql import functions as F

    scans, reads = [], []
    for i in range(counts):
        n, elapsed, _ = jobs_of(spark, f"scan-{rows}-{i}", lambda: spark.read.parquet(path).count())
        assert n == rows
        scans.append(elapsed)
        # count() on Parquet reads only the files' row counts; this one reads every column's values.
        frame = spark.read.parquet(path)
        _, elapsed, _ = jobs_of(spark, f"read-{rows}-{i}", lambda: frame.select(F.sum(F.hash(*frame.columns))).first())
        reads.append(elapsed)
    scan, read = statistics.median(scans), statistics.median(reads)

    def progress(status):
        pass

    learner = FeatureRuleLearner(spark.read.parquet(path), columns, categorical, progress)
    rule_set, elapsed, jobs = jobs_of(spark, f"learn-{rows}", lambda: learner.learn_constraints(**OPTIONS))

    kinds = {}
    for rule in rule_set.constraints.values():
        kinds[rule.name.value] = kinds.get(rule.name.value, 0) + 1
    cols = rule_set.columns.values()
    learnt = sum(1 for c in cols if not c.skip_learning)
    tails = sum(1 for c in cols if c.is_tails_discarded)
    print(f"rows {rows:>9,}: columns learnt {learnt}/{len(columns)} (tails cut on {tails}), rules {kinds}")
    print(f"  Spark jobs {jobs}, learning {elapsed:8.1f} s, one count() {scan:6.3f} s, ratio {elapsed / scan:8.1f}")
    print(f"  one read of every column {read:6.3f} s, ratio {elapsed / read:8.1f}")

    # Jobs behind one rule's own learning query, on the learner's bucketed frame.
    from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
    from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule

    source, target = rule_set.columns["cat_5"], rule_set.columns["uniform_0"]
    _, _, grouped = jobs_of(spark, f"grouped-{rows}", lambda: GroupedBandRule().learn_constraints(
        source, target, learner.training_data, None))
    _, _, band = jobs_of(spark, f"band-{rows}", lambda: ValueBandRule().learn_constraints(target, learner.training_data))
    print(f"  jobs of one rule's query: grouped band {grouped}, value band {band}")
    return jobs, elapsed, scan


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="10^5 rows only")
    parser.add_argument("--smallest", action="store_true", help="10^4 rows and one count")
    args = parser.parse_args()
    logging.getLogger("orvik_dralk_utils").setLevel(logging.WARNING)
    spark = spark_session("bench-learner", shuffle_partitions=4)
    sizes = [10**4] if args.smallest else [10**5] if args.quick else [10**5, 10**6]
    try:
        with tempfile.TemporaryDirectory() as folder:
            for rows in sizes:
                run(spark, rows, folder, counts=1 if args.smallest else 5, few=args.smallest)
    finally:
        spark.stop()


if __name__ == "__main__":
    main()
