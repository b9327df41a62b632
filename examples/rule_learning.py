"""Learning a batch rule set on Spark in one call, then checking a payload against it.

FeatureRuleLearner types every column, buckets the continuous ones and learns category-share,
value-band, grouped-band and rare-pair rules. A payload (a pandas frame) is checked rule by rule with
`_check_violations(payload, result_df)`; the rare-pair rules are checked by the service rule that their
document loads into."""
import json
import os
import sys

import pandas as pd
from pyspark.sql import SparkSession

from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet
from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner
from orvik_dralk_utils.drift.batch.util.constants import ConstraintName
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule


def check_payload(rule_set, payload):
    """Marks the payload's rows that break the batch rules; returns the marks and the violated rules."""
    # One column per rule, named by the rule's id, aligned with the payload's index.
    marks = pd.DataFrame(index=payload.index)
    violated = {}
    for rule in rule_set.constraints.values():
        label = f"{rule.name.value} {rule.columns}"
        if rule.name == ConstraintName.PAIR_COOCCURRENCE_RULE:
            # The batch rare-pair rule has no check of its own: its document loads into the service
            # rule, which matches rows through a "scoring_id" column and writes 1 on a violating row.
            # The id must be unique: a repeated id spreads one row's mark to every row holding it (the
            # payload's index may repeat a label), so each row gets its position.
            service_rule = PairCooccurrenceRule()
            service_rule.from_json(rule.to_json())
            rows = payload.assign(scoring_id=range(len(payload)))
            result = rows[["scoring_id"]].copy()
            if service_rule.check_violations(rows, result):
                marks[rule.id] = result[rule.id].eq(1)
        else:
            if rule.name != ConstraintName.LABEL_SHARE_RULE:
                # The two band rules OR their marks into an existing column; the label-share rule
                # writes its own.
                marks[rule.id] = False
            rule._check_violations(payload, marks)
        if rule.id in marks and marks[rule.id].any():
            violated[rule.id] = label
    return marks, violated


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

        # Four rows of the table, three of them changed to break a rule each.
        payload = table.loc[[0, 1, 2, 4], features].copy()
        payload.loc[1, "body_mass_g"] = 12000.0
        payload.loc[2, "island"] = "Atlantis"
        payload.loc[4, ["island", "species"]] = ["Biscoe", "Chinstrap"]
        marks, violated = check_payload(restored, payload)
        for rule_id, label in violated.items():
            print(f"violated {label}: rows {list(marks.index[marks[rule_id]])}")
        print(f"rows breaking any rule: {list(marks.index[marks.any(axis=1)])}")
    finally:
        spark.stop()
