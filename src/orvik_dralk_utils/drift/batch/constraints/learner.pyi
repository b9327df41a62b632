"""Learns the batch rule set of one training dataset on Spark, rule by rule or in one pass."""
import logging
from typing import Any, Callable, Union

import pandas as pd

from orvik_dralk_utils.drift.batch.constraints.entity import FeatureRuleSet

logger: logging.Logger

class FeatureRuleLearner:
    """
    Learns a FeatureRuleSet of batch rules from a Spark data frame of training rows.

    Build it with the frame, the feature and categorical column names and a progress callable, then call
    learn_constraints (rule by rule: each rule runs its own Spark jobs) or learn_constraints_v2 (one pass over the
    frame's partitions); both take the same options and return a new FeatureRuleSet.
    A numeric column with at most 5 x round(log2(rows)) distinct values counts as discrete and is learnt as categories;
    any other numeric column is continuous and is learnt in buckets.
    A NaN in a float or double feature column is read as missing, as null is: both entries learn the rules that the
    same frame with null in place of NaN gives.
    A feature column whose every value is missing gets no rule: its column has skip_learning true, count 0 and the
    reason that it has no values in the training data. Nor does a continuous column holding inf or -inf: skip_learning
    true and the reason that it holds infinite values; the other columns are learnt.
    After a call the learner keeps the rule set (constraint_set), the summary table (summary_df) and the frame it learnt
    from, NaN read as null and with its bucket columns (training_data).
    """
    # Fields in the order the step classes store them; the learner itself stores training_data,
    # feature_columns, categorical_columns, callback and numerical_columns when built, and summary_df,
    # constraint_set and _bucketed_from during a learning call.
    constraint_set: FeatureRuleSet
    training_data: Any  # pyspark.sql.DataFrame; the frame learnt from (NaN as null, bucketed) after a learning call
    summary_df: pd.DataFrame
    feature_columns: list[str]
    categorical_columns: list[str]
    callback: Callable[..., Any]
    numerical_columns: list[str]
    _bucketed_from: tuple[Any, Any]  # (frame the learning call was given, frame it learnt from)
    def __init__(
        self, training_data: Any, feature_columns: "list", categorical_columns: "list", callback: Callable[..., Any]
    ) -> None:
        """
        training_data: Spark DataFrame of the training rows; a NaN in a float or double feature column counts as a
        missing value.
        feature_columns: list of the names of the columns to learn from (exactly a list; kept sorted).
        categorical_columns: list of the feature columns to learn as categories (exactly a list; kept sorted). A text
        column must be listed here: every other feature column is learnt as numbers, and one whose Spark type is no
        number type (text, truth values, dates) raises ValueError naming it, before any Spark job.
        callback: progress callable of one argument, called as callback(status=text) and, once per column by the column
        statistics, as callback(text); its result is ignored.
        """
    def _FeatureRuleLearner__compute_summary_df(self, tail_discard_threshold: float = 0.01) -> pd.DataFrame:
        """
        Summary statistics of the numerical columns (one Spark job) with the derived rows width, iqr, bin_width, bins
        and expected.
        """
    def learn_constraints(
        self,
        enable_two_col_learner: "bool",
        categorical_unique_threshold: "float",
        max_distinct_categories: "int",
        max_ranges_modifier: "Union[float, dict]",
        tail_discard_threshold: "float",
        user_overrides: list = ...,
    ) -> FeatureRuleSet:
        """
        Learns a new FeatureRuleSet rule by rule: summary table, column statistics, bucket columns, then label-share and
        value-band rules and, with enable_two_col_learner, grouped-band and rare-pair rules, each rule with its own
        Spark jobs.

        enable_two_col_learner: when true, also learns grouped-band rules (numeric bands per category) and rare-pair
        rules (rare category pairs).
        categorical_unique_threshold: number in (0, 1); a categorical or discrete column whose distinct values are more
        than this share of the rows is not learnt.
        max_distinct_categories: int above 0; a categorical or discrete column with more distinct values is not learnt,
        and a pair of them only when their distinct counts multiply to at most this.
        max_ranges_modifier: number that scales the bucket limit of every continuous column (100 x modifier, rounded, at
        least 1), or a mapping from column name to such a number, whose key "default" (else 1.0) covers the
        columns it does not name. A column needing more buckets has its tails cut, and is not learnt if it still needs
        more.
        tail_discard_threshold: share of rows (0 to 0.5) cut off each end of a continuous column that needs more buckets
        than its limit. Of a cut tail, value-band rules pass the values within w of its tail bucket's lower edge, w
        being the narrowest gap between the lower bucket edges the rule stores (the bucket width, or the lower tail's
        width when that is narrower), or the whole lower tail when it lies close to the band; they flag the rest,
        training's own too. A lower tail narrower than a bucket makes every bucket pass only its first w: with fewer
        than about ten buckets between the tails these spans no longer join, and values inside buckets that held
        training rows are flagged as well.
        user_overrides: list of mappings {"columns": [names], "constraint_kind": kind value (optional),
        "learn_distribution_constraint": bool, "learn_range_constraint": bool}; the last one naming exactly a rule's
        columns decides whether its label-share or rare-pair rule (distribution) and its value-band or grouped-band rule
        (range) are learnt; both default to true.
        Returns the rule set, also kept as constraint_set; its user_inputs records these options.
        Raises TypeError naming the option for a threshold or max_ranges_modifier (or one of its mapping's values) that
        is no number, a number's text included, or a max_distinct_categories that is not exactly an int; KeyError for a
        feature column the frame lacks, naming it and the columns the frame holds; ValueError for a threshold out of its
        range or a feature column that is neither of a number type nor listed in categorical_columns; OverflowError (an
        ArithmeticError) for a frame without rows. The TypeErrors and the KeyError come before any Spark job, as do
        these ValueErrors naming the option: a threshold of NaN, a max_ranges_modifier (or one of its mapping's values)
        that is NaN, infinite or so large that its bucket limit passes 2**63 - 1, and a max_distinct_categories beyond
        64 bits; enable_two_col_learner given as anything but True, False, a number or None (a text, a set, a list)
        raises TypeError naming it. Errors of Spark and of the callback pass through.
        """
    def learn_constraints_v2(
        self,
        enable_two_col_learner: "bool",
        categorical_unique_threshold: "float",
        max_distinct_categories: "int",
        max_ranges_modifier: "Union[float, dict]",
        tail_discard_threshold: "float",
        user_overrides: list = ...,
    ) -> FeatureRuleSet:
        """
        Learns a new FeatureRuleSet in one pass: the preparation of learn_constraints, then one JointRuleMiner pass over
        the frame's partitions whose counts become label-share, value-band and, with enable_two_col_learner,
        grouped-band and rare-pair rules (grouped bands only for categories holding 2 % of their column's rows).
        user_overrides are recorded in user_inputs but not applied.

        enable_two_col_learner: when true, also learns grouped-band rules (numeric bands per category) and rare-pair
        rules (rare category pairs).
        categorical_unique_threshold: number in (0, 1); a categorical or discrete column whose distinct values are more
        than this share of the rows is not learnt.
        max_distinct_categories: int above 0; a categorical or discrete column with more distinct values is not learnt,
        and a pair of them only when their distinct counts multiply to at most this.
        max_ranges_modifier: number that scales the bucket limit of every continuous column (100 x modifier, rounded, at
        least 1), or a mapping from column name to such a number, whose key "default" (else 1.0) covers the
        columns it does not name. A column needing more buckets has its tails cut, and is not learnt if it still needs
        more.
        tail_discard_threshold: share of rows (0 to 0.5) cut off each end of a continuous column that needs more buckets
        than its limit. Of a cut tail, value-band rules pass the values within w of its tail bucket's lower edge, w
        being the narrowest gap between the lower bucket edges the rule stores (the bucket width, or the lower tail's
        width when that is narrower), or the whole lower tail when it lies close to the band; they flag the rest,
        training's own too. A lower tail narrower than a bucket makes every bucket pass only its first w: with fewer
        than about ten buckets between the tails these spans no longer join, and values inside buckets that held
        training rows are flagged as well.
        user_overrides: list of mappings {"columns": [names], "constraint_kind": kind value (optional),
        "learn_distribution_constraint": bool, "learn_range_constraint": bool}; the last one naming exactly a rule's
        columns decides whether its label-share or rare-pair rule (distribution) and its value-band or grouped-band rule
        (range) are learnt; both default to true.
        Returns the rule set, also kept as constraint_set; its user_inputs records these options.
        Raises TypeError naming the option for a threshold or max_ranges_modifier (or one of its mapping's values) that
        is no number, a number's text included, or a max_distinct_categories that is not exactly an int; KeyError for a
        feature column the frame lacks, naming it and the columns the frame holds; ValueError for a threshold out of its
        range or a feature column that is neither of a number type nor listed in categorical_columns; OverflowError (an
        ArithmeticError) for a frame without rows. The TypeErrors and the KeyError come before any Spark job, as do
        these ValueErrors naming the option: a threshold of NaN, a max_ranges_modifier (or one of its mapping's values)
        that is NaN, infinite or so large that its bucket limit passes 2**63 - 1, and a max_distinct_categories beyond
        64 bits; enable_two_col_learner given as anything but True, False, a number or None (a text, a set, a list)
        raises TypeError naming it. Errors of Spark and of the callback pass through.
        """

class ColStatsComputer(FeatureRuleLearner):
    """Class to compute column information from training data"""
    def __init__(
        self,
        ctrset: FeatureRuleSet,
        training_data: Any,
        summary_df: pd.DataFrame,
        feature_columns: "list",
        categorical_columns: "list",
        callback: Callable[..., Any],
    ) -> None:
        """
        Made by FeatureRuleLearner's entries for the column statistics; stores its arguments as given.
        ctrset: the FeatureRuleSet being filled, kept as constraint_set.
        training_data: the Spark DataFrame of the training rows, before bucketing.
        summary_df: the summary table of the numerical columns.
        feature_columns, categorical_columns: lists of column names (exactly lists).
        callback: the progress callable, called as callback(text) once per column.
        """
    def compute_stats(
        self,
        total_rows: "int",
        categorical_unique_threshold: "float",
        max_distinct_categories: "int",
        max_ranges_modifier: Union[float, dict],
        tail_discard_threshold: "float",
    ) -> None:
        """
        Types every feature column, records its approximate distinct count (one Spark job for all), applies the skip
        rules and adds its DataColumn to the rule set; returns None.
        total_rows: the frame's row count (exactly an int).
        categorical_unique_threshold, max_distinct_categories, max_ranges_modifier, tail_discard_threshold: the learning
        options of FeatureRuleLearner.learn_constraints.
        """
    def _ColStatsComputer__validate_params(
        self, categorical_unique_threshold: Any, max_distinct_categories: Any
    ) -> None:
        """Raises ValueError for a threshold outside (0, 1) or a maximum that is not positive."""

class SingleColCtrLearner(FeatureRuleLearner):
    """Class to learn single column constraints from training data"""
    def __init__(
        self,
        ctrset: FeatureRuleSet,
        training_data: Any,
        feature_columns: "list",
        categorical_columns: "list",
        callback: Callable[..., Any],
    ) -> None:
        """
        Made by FeatureRuleLearner's entries, one per learning step; stores its arguments as given.
        ctrset: the FeatureRuleSet being filled, kept as constraint_set.
        training_data: the Spark DataFrame of the training rows with their bucket columns.
        feature_columns, categorical_columns: lists of column names (exactly lists).
        callback: the progress callable.
        """
    def _learn_constraints_helper(self, column: Any, constraint: Any, is_learn_constraint: Any) -> Any:
        """
        Learns the rule on the column and adds it to the rule set, unless `is_learn_constraint` is false; returns the
        rule.
        column: the DataColumn to learn on.
        constraint: a new rule (LabelShareRule or ValueBandRule).
        is_learn_constraint: when false, the rule is returned neither learnt nor added.
        """
    def learn_constraints(self, user_overrides: list = ...) -> None:  # type: ignore[override]
        """
        Learns the LabelShareRule and ValueBandRule rules of the rule set's learnable columns, asking the user overrides
        first; returns None.
        user_overrides: the learning option of FeatureRuleLearner.learn_constraints, asked per column.
        """

class TwoColCtrLearner(FeatureRuleLearner):
    """Class to learn two column constraints from training data"""
    def __init__(
        self,
        ctrset: FeatureRuleSet,
        training_data: Any,
        feature_columns: "list",
        categorical_columns: "list",
        callback: Callable[..., Any],
    ) -> None:
        """
        Made by FeatureRuleLearner's entries, one per learning step; stores its arguments as given.
        ctrset: the FeatureRuleSet being filled, kept as constraint_set.
        training_data: the Spark DataFrame of the training rows with their bucket columns.
        feature_columns, categorical_columns: lists of column names (exactly lists).
        callback: the progress callable.
        """
    def _learn_constraints_helper(
        self, src_col: str, tgt_col: str, constraint: Any, total_rows: Any = None, is_learn_constraint: "bool" = False
    ) -> Any:
        """
        Learns the rule on the two columns and adds it to the rule set, unless `is_learn_constraint` is false; returns
        the rule.
        src_col, tgt_col: names of the source and the target column in the rule set.
        constraint: a new rule (GroupedBandRule or PairCooccurrenceRule).
        total_rows: the frame's row count, handed to the rule's learning.
        is_learn_constraint: when false, the rule is returned neither learnt nor added.
        """
    def learn_constraints(  # type: ignore[override]
        self, total_rows: "int", max_distinct_categories: "int", user_overrides: list = ...
    ) -> None:
        """
        Learns the GroupedBandRule and PairCooccurrenceRule rules of the rule set's learnable column pairs, asking the
        user overrides first; returns None.
        total_rows: the frame's row count (exactly an int).
        max_distinct_categories: a categorical pair is learnt only when its distinct counts multiply to at most this
        (exactly an int).
        user_overrides: the learning option of FeatureRuleLearner.learn_constraints, asked per pair.
        """

class ConstraintLearner(FeatureRuleLearner):
    """Class to learn column constraints from training data"""
    def __init__(
        self,
        ctrset: FeatureRuleSet,
        training_data: Any,
        feature_columns: "list",
        categorical_columns: "list",
        callback: Callable[..., Any],
    ) -> None:
        """
        Made by FeatureRuleLearner's entries, one per learning step; stores its arguments as given.
        ctrset: the FeatureRuleSet being filled, kept as constraint_set.
        training_data: the Spark DataFrame of the training rows with their bucket columns.
        feature_columns, categorical_columns: lists of column names (exactly lists).
        callback: the progress callable.
        """
    def learn_constraints(  # type: ignore[override]
        self,
        bucket_columns: list[str],
        buckets: dict[str, list[tuple[Any, Any]]],
        enable_two_col_learner: "bool",
        max_distinct_categories: "int",
        user_overrides: list = ...,
    ) -> None:
        """
        Learns the rules of the rule set's learnable columns in one partition pass of a JointRuleMiner over the bucketed
        frame and adds them to the rule set; returns None.
        bucket_columns: names of the frame's bucket columns, "{}_buckets" of each bucketized column.
        buckets: mapping from each bucketized column's name to its (lower, upper) bucket edges by bucket index.
        enable_two_col_learner: when true, also grouped-band and rare-pair rules.
        max_distinct_categories: a categorical pair is learnt only when its distinct counts multiply to at most this
        (exactly an int).
        user_overrides: logged as not applied.
        """
    def _ConstraintLearner__add_constraints_to_set(self, constraints: Any) -> None:
        """Hands each rule of `constraints` to the rule set's add_ctr; returns None."""
