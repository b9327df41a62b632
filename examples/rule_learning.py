"""Learning a batch rule set on Spark in one call: FeatureRuleLearner types every column, buckets the
continuous ones and learns category-share, value-band, grouped-band and rare-pair rules."""
import json
import os
import sys

from pyspark.sql import SparkSession

from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet
from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner


def learn_rule_set(table, features, categorical):
    print("\n== Rule set learnt on Spark with FeatureRuleLearner")
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    spark = (
        SparkSession.builder.master("local[2]")
        .appName("rule-learning")
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.sql.shuffle.partitions", "2")
        .getOrCreate()
    )
    spark.sparkContext.setLogLevel("ERROR")
    try:
        frame = spark.createDataFrame(table.astype(object).where(table.notna(), None))
        statuses = []

        def progress(status):
            statuses.append(status)

        learner = FeatureRuleLearner(frame, features, categorical, progress)
        rule_set = learner.learn_constraints(
            enable_two_col_learner=True,
            categorical_unique_threshold=0.5,
            max_distinct_categories=100,
            max_ranges_modifier=1.0,
            tail_discard_threshold=0.01,
        )
        print(f"last progress status: {statuses[-1]}")
        for name, column in rule_set.columns.items():
            print(f"  {name}: {column.dtype.value}")
        kinds = {}
        for rule in rule_set.constraints.values():
            kinds[rule.name.value] = kinds.get(rule.name.value, 0) + 1
        print(f"rules learnt: {kinds}")
        document = json.dumps(rule_set.to_json())
        restored = FeatureRuleSet()
        restored.from_json(json.loads(document))
        print(f"constraints document read back: {len(restored.constraints)} rules")
    finally:
        spark.stop()
