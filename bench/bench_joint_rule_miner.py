"""Benchmark of the joint rule miner.

(a) The partition call alone on in-memory rows of 20 fields (5 continuous columns with their bucket
    columns, 8 categorical columns of 5 to 40 categories, 2 discrete columns) against the pandas
    reference in bench/reference/joint_miner.py, at 10^4, 10^5 and 10^6 rows; the records are checked
    equal first.
(b) End to end on local[2] with 10^6 rows (--spark): learn_constraints_v2 against learn_constraints, and
    against the floor, one bare mapPartitions pass over the same selected frame that only counts rows.
(c) Rare pairs of one column pair at 400,000 rows as the categories per column grow (2,560 to 163,840): the
    partition call over two partitions and the rare-pair builder on their records, the builder's rules
    checked against the every-pair reference of bench/reference/pair_rule.py where it takes under about a
    minute; with --spark also learn_constraints_v2 of the two columns on local[2].

Reports the medians measured in this run and their ratio. Run with the staged build on the path:
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_joint_rule_miner.py [--quick | --smallest] [--spark]

--smallest runs every case once at 10^4 rows (on Spark: 2 categorical, 2 discrete and 2 continuous columns; the
rare pairs at 400 categories per column):
it shows that the benchmark runs to its end, its equal-results checks included; its figures mean nothing.
"""
import argparse
import pathlib
import pickle
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from bench.measure import median_time, report_load  # noqa: E402
from bench.reference import joint_miner as reference  # noqa: E402
from bench.reference.pair_rule import reference_learn_every_pair  # noqa: E402
from bench.spark import spark_session  # noqa: E402

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn  # noqa: E402
from orvik_dralk_utils.drift.batch.constraints.joint_rule_miner import JointRuleMiner  # noqa: E402
from orvik_dralk_utils.drift.batch.util.constants import ColumnType  # noqa: E402

CONTINUOUS = [f"num{i}" for i in range(5)]
CATEGORICAL = [f"cat{i}" for i in range(8)]
DISCRETE = ["disc0", "disc1"]
BINS = 40


def make_table(rows, rng, continuous=CONTINUOUS):
    """Feature columns: skewed categories (some pairs rarer than their shares predict), normal values."""
    data = {}
    for i, name in enumerate(CATEGORICAL):
        k = 5 + (35 * i) // (len(CATEGORICAL) - 1)
        weights = 1.0 / np.arange(1, k + 1) ** 0.5
        data[name] = np.array([f"{name}_v{j}" for j in range(k)], dtype=object)[
            rng.choice(k, rows, p=weights / weights.sum())]
    data["disc0"] = rng.integers(0, 6, rows)
    data["disc1"] = (data["disc0"] + rng.integers(0, 2, rows)) % 8
    for i, name in enumerate(continuous):
        data[name] = np.round(rng.normal(100 * (i + 1), 10 * (i + 1), rows), 3)
    return pd.DataFrame(data)


def miner_setup(table):
    """Equal-width buckets per continuous column, all frequent categories, every categorical pair."""
    buckets, bucket_values = {}, {}
    for name in CONTINUOUS:
        lo, hi = float(table[name].min()), float(table[name].max())
        splits = np.linspace(lo, hi, BINS + 1)
        buckets[name] = list(zip(splits[:-1], splits[1:]))
        idx = np.clip(np.searchsorted(splits, table[name].to_numpy(), side="right") - 1, 0, BINS - 1)
        bucket_values[f"{name}_buckets"] = idx.astype(float)
    cats = CATEGORICAL + DISCRETE
    categories = {}
    for name in cats:
        counts = table[name].value_counts().sort_index()
        categories[name] = counts.index[counts >= 0.02 * counts.sum()].tolist()
    pairs = [(a, b) for i, a in enumerate(cats) for b in cats[i + 1:]]
    columns = cats + CONTINUOUS + list(bucket_values)
    full = table.assign(**bucket_values)[columns]
    rows = list(full.itertuples(index=False, name=None))
    nums = [DataColumn(n, ColumnType.NUMERIC_CONTINUOUS) for n in CONTINUOUS]
    miner = JointRuleMiner(columns=columns, bucket_columns=list(bucket_values), buckets=buckets,
                           categorical_columns=cats, categorical_categories=categories,
                           numerical_range_columns=nums, catcat_distribution_columns=pairs)
    args = (columns, list(bucket_values), buckets, cats, categories, CONTINUOUS, pairs)
    return miner, rows, args


def bench_partition(rows_n, rng, repeats=None):
    table = make_table(rows_n, rng)
    miner, rows, args = miner_setup(table)
    ours = miner(iter(rows))
    ref = reference.partition_records(rows, *args)
    assert ours == ref, "partition records differ from the reference"
    repeats = repeats or (5 if rows_n < 1_000_000 else 3)
    t_ours = median_time(lambda: miner(iter(rows)), repeats)
    t_ref = median_time(lambda: reference.partition_records(rows, *args), max(1, repeats - 2))
    # What Spark would send to the driver for this partition.
    sent = len(pickle.dumps(ours, protocol=pickle.HIGHEST_PROTOCOL))
    print(f"partition rows={rows_n:>9,} fields={len(args[0])} records={len(ours):>6,} ({sent / 1e6:5.1f} MB)  "
          f"ours={t_ours * 1e3:9.1f} ms  reference={t_ref * 1e3:9.1f} ms  ratio={t_ref / t_ours:5.1f}x", flush=True)


def spark_table(spark, rows_n, categorical=CATEGORICAL, continuous=10):
    """The same kinds of columns as make_table (10 continuous here), generated inside Spark."""
    from pyspark.sql import functions as F

    columns = []
    for i, name in enumerate(categorical):
        k = 5 + (35 * i) // (len(CATEGORICAL) - 1)
        # Skewed categories: the square of a uniform number picks low codes more often.
        code = (F.pow(F.rand(seed=i), 2) * k).cast("int")
        columns.append(F.concat(F.lit(f"{name}_v"), code.cast("string")).alias(name))
    disc0 = (F.rand(seed=50) * 6).cast("int")
    columns.append(disc0.alias("disc0"))
    columns.append(((disc0 + (F.rand(seed=51) * 2).cast("int")) % 8).alias("disc1"))
    for i in range(continuous):
        # Two narrow clusters 100 apart: the learner's bucketing gives about 160 buckets, of which some
        # 25 hold rows. (Values spread over all buckets give ~300 buckets at 10^6 rows, each with spans of
        # every category in the records of the 100 column pairs.)
        cluster = F.when(F.rand(seed=200 + i) < 0.5, F.lit(0.0)).otherwise(F.lit(100.0))
        columns.append(F.round(F.randn(seed=100 + i) + cluster + 1000 * i, 3).alias(f"num{i}"))
    return spark.range(rows_n, numPartitions=2).select(columns)


def bench_spark(rows_n, repeats=None, few=False):
    from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner

    spark = spark_session("bench-joint-miner", driver_memory="4g")
    categorical = CATEGORICAL[:2] if few else CATEGORICAL
    df = spark_table(spark, rows_n, categorical, 2 if few else 10).cache()
    df.count()
    features = df.columns
    categorical = categorical + DISCRETE
    options = dict(enable_two_col_learner=True, categorical_unique_threshold=0.5, max_distinct_categories=2000,
                   max_ranges_modifier=2.0, tail_discard_threshold=0.01)

    def run(entry):
        learner = FeatureRuleLearner(df, features, categorical, lambda status: None)
        return learner, getattr(learner, entry)(**options)

    learner, rules = run("learn_constraints_v2")
    bucketed = [c for c in learner.training_data.columns if c.endswith("_buckets")]
    # The floor: the one partition pass of the same selected frame, counting rows and nothing else.
    selected = learner.training_data.select(learner.feature_columns + bucketed)

    def floor():
        return selected.rdd.mapPartitions(lambda rows: [sum(1 for _ in rows)]).collect()

    assert sum(floor()) == rows_n
    kinds = {}
    for rule in rules.constraints.values():
        kinds[rule.name.value] = kinds.get(rule.name.value, 0) + 1
    t_v2 = median_time(lambda: run("learn_constraints_v2"), repeats or 2)
    t_floor = median_time(floor, repeats or 3)
    t_v1 = median_time(lambda: run("learn_constraints"), 1)
    print(f"spark rows={rows_n:,} bucket columns={len(bucketed)} rules={kinds}", flush=True)
    print(f"spark v2={t_v2:7.2f} s  rule by rule={t_v1:7.2f} s (v1 / v2 = {t_v1 / t_v2:4.1f})  "
          f"floor={t_floor:6.2f} s (v2 / floor = {t_v2 / t_floor:4.2f})", flush=True)
    spark.stop()


def pair_table(rows, categories, rng):
    """Two columns of skewed categories, the target mostly following the source, so many pairs are rare."""
    weights = 1.0 / np.arange(1, categories + 1)
    weights /= weights.sum()
    src = rng.choice(categories, size=rows, p=weights)
    follows = (src * 7919 + 3) % categories
    trg = np.where(rng.random(rows) < 0.8, follows, rng.choice(categories, size=rows, p=weights))
    names = np.array([f"v{i:06d}" for i in range(categories)], dtype=object)
    return pd.DataFrame({"src": names[src], "trg": names[trg]})


def bench_pair_categories(rows_n, categories, rng, repeats=3, reference_pairs=2e9, spark=None):
    table = pair_table(rows_n, categories, rng)
    cats = ["src", "trg"]
    miner = JointRuleMiner(columns=cats, bucket_columns=[], buckets={}, categorical_columns=cats,
                           categorical_categories={c: sorted(set(table[c])) for c in cats},
                           numerical_range_columns=[], catcat_distribution_columns=[("src", "trg")])
    rows = list(table.itertuples(index=False, name=None))
    halves = [rows[: rows_n // 2], rows[rows_n // 2:]]
    records = [r for half in halves for r in miner(iter(half))]
    rules = miner.get_pair_cooccurrence_rules(result=records)
    found = {e["source_value"]: e["target_values"] for r in rules for e in r.content["rare_combinations"]}
    rare = sum(map(len, found.values()))
    line = f"pairs  rows={rows_n:>9,} categories per column={categories:>8,} rare pairs={rare:>8,}"
    t_part = median_time(lambda: [miner(iter(half)) for half in halves], repeats)
    t_build = median_time(lambda: miner.get_pair_cooccurrence_rules(result=records), repeats)
    line += f"  partition calls={t_part:7.2f} s  builder={t_build * 1e3:8.1f} ms"
    if categories * categories <= reference_pairs:
        counts = table["src"].value_counts(), table["trg"].value_counts()
        ref = reference_learn_every_pair("src", "trg", *counts, table)
        assert found == {e["source_value"]: e["target_values"] for e in ref}, "rare pairs differ from the reference"
        line += "  (equal to the every-pair reference)"
    if spark is not None:
        from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner

        df = spark.createDataFrame(table).repartition(2).cache()
        df.count()
        options = dict(enable_two_col_learner=True, categorical_unique_threshold=0.9,
                       max_distinct_categories=categories + 1, max_ranges_modifier=2.0, tail_discard_threshold=0.01)

        def learn():
            return FeatureRuleLearner(df, cats, cats, lambda status: None).learn_constraints_v2(**options)

        learnt = learn()
        pair_rules = [r for r in learnt.constraints.values() if r.name.value == "pair_cooccurrence_rule"]
        t_spark = median_time(learn, 1)
        line += f"  spark learn_constraints_v2={t_spark:7.2f} s ({len(pair_rules)} pair rules)"
        df.unpersist()
    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="skip the 10^6-row cases")
    parser.add_argument("--smallest", action="store_true", help="every case once at 10^4 rows")
    parser.add_argument("--spark", action="store_true", help="also run the end-to-end comparison on local[2]")
    parser.add_argument("--pair-categories", type=int, nargs="*", default=[2_560, 10_240, 40_960, 163_840],
                        help="categories per column of the rare-pair cases (none: skip them)")
    args = parser.parse_args()
    rng = np.random.default_rng(11)
    report_load("start")
    if args.smallest:
        bench_partition(10_000, rng, repeats=1)
    else:
        for rows in [10_000, 100_000] if args.quick else [10_000, 100_000, 1_000_000]:
            bench_partition(rows, rng)
    if args.spark:
        if args.smallest:
            bench_spark(10_000, repeats=1, few=True)
        else:
            bench_spark(100_000 if args.quick else 1_000_000)
    session = spark_session("bench-joint-miner-pairs", driver_memory="4g") if args.spark else None
    if args.smallest:
        bench_pair_categories(10_000, 400, rng, repeats=1, spark=session)
    else:
        for categories in args.pair_categories:
            bench_pair_categories(400_000, categories, rng, spark=session)
    if session is not None:
        session.stop()
    report_load("end")


if __name__ == "__main__":
    main()
