"""Rule manager of the monitoring service (stand-in for the deployment's module).

`FeatureRuleMgr().learn_constraints(...)` learns the service rules of an in-memory training table and
returns a `LearntRules` object: true when at least one rule was learnt, and `to_json()` gives the rules
document::

    {"version": "1", "columns": [...feature names...], "constraints": [<serialised rule>, ...]}

Rules learnt, with the service rule modules:

- `ValueSpreadRule` for every numeric feature that is not categorical;
- with the two-column switch on, `PairCooccurrenceRule` for every ordered pair of categorical features
  and `GroupedSpreadRule` for every (categorical, numeric) pair of features.

Categorical features are the caller's list; when the caller gives none, the features whose values are
not numbers (text, truth values, pandas categories). A categorical feature with more distinct values
than `categorical_unique_threshold` times the row count looks like an identifier and takes part in no
two-column rule. Only learnt rules go into the document.

A feature with no values (every value missing), and one whose values are not numbers while the caller's
categorical list leaves it out (numbers that arrive as texts, say), take part in no rule: a warning names
each such feature and why.
"""
import itertools
import logging

import numpy as np
from pandas.api import types as ptypes

from service.core.constraints import _entry_checks as checks
from service.core.constraints.column import DataColumn
from service.core.constraints.grouped_spread_rule import GroupedSpreadRule
from service.core.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from service.core.constraints.value_spread_rule import ValueSpreadRule

logger = logging.getLogger(__name__)

DOCUMENT_VERSION = "1"


def _plain(value):
    """The value with NumPy scalars (also as mapping keys) turned into plain Python values."""
    if isinstance(value, dict):
        return {_plain(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, np.generic):
        return value.item()
    return value


class LearntRules:
    """The service rules learnt from one training table."""

    @checks.declare_arguments(
        feature_columns="column names", constraints="any: the learnt rules, kept as a list"
    )
    def __init__(self, feature_columns, constraints):
        """feature_columns: the training table's feature names; constraints: the learnt service rules."""
        self.feature_columns = list(feature_columns)
        self.constraints = list(constraints)

    def __bool__(self):
        return bool(self.constraints)

    def __len__(self):
        return len(self.constraints)

    def to_json(self):
        """The rules document: {"version", "columns" (the feature names), "constraints" (each rule's to_json())}."""
        return {
            "version": DOCUMENT_VERSION,
            "columns": list(self.feature_columns),
            "constraints": [_plain(rule.to_json()) for rule in self.constraints],
        }


class FeatureRuleMgr:
    """Learns the service rules of a training table."""

    @checks.declare_arguments(
        training_data_frame="pandas frame",
        feature_columns="column names",
        categorical_columns="column names or None",
        progress_bar="any: accepted and not used",
        enable_two_col_learner="truth value",
        categorical_unique_threshold="real number",
        debug="truth value",
        user_overrides="any: accepted and not applied",
    )
    def learn_constraints(
        self,
        training_data_frame,
        feature_columns,
        categorical_columns,
        progress_bar=True,
        enable_two_col_learner=True,
        categorical_unique_threshold=0.8,
        debug=False,
        user_overrides=None,
    ):
        """Learns the rules of the module text from the training table and returns them as LearntRules.

        training_data_frame: the pandas training table (not changed).
        feature_columns: a list (or any iterable) of the names of the columns to learn from.
        categorical_columns: a list (or any iterable) of the feature names that hold categories; None: the
            features whose values are not numbers.
        progress_bar: accepted and not used.
        enable_two_col_learner: also learn the two-column rules (rare pairs, spread per category).
        categorical_unique_threshold: a categorical feature with more distinct values than this share of the rows
            takes part in no two-column rule; a number from 0 to 1 (TypeError for a value that is no number,
            ValueError for one out of range).
        debug: log at debug level, per rule, whether it was learnt.
        user_overrides: accepted and not applied.
        Raises TypeError for a training table that is no pandas frame (a Spark frame, None), for a single text
        or bytes (or a non-iterable) given as feature_columns or categorical_columns and for a threshold that
        is no number (a number's text included); ValueError for a threshold outside 0 to 1, a table without
        rows and a feature name that the table holds twice; KeyError for a feature that the table lacks,
        naming it and the columns the table holds; TypeError for a categorical feature holding a cell that
        cannot be a category (a list, a dict), naming it. All before any rule is learnt. A feature with no
        values, or with values that are not numbers and not listed as categorical, gets no rule and a logged
        warning.
        """
        if not 0 <= categorical_unique_threshold <= 1:
            raise ValueError("categorical_unique_threshold must be between 0 and 1")
        # Read more than once below: an iterator would be spent by the first pass.
        feature_columns = list(feature_columns)
        if categorical_columns is not None:
            categorical_columns = list(categorical_columns)
        frame = training_data_frame
        for name in feature_columns:
            categorical = categorical_columns is not None and name in categorical_columns
            checks.require_columns(
                frame, [name], "training frame", "a categorical column" if categorical else "a feature column"
            )
        rows = len(frame)
        if rows == 0:
            raise ValueError("The training frame has no rows: there is nothing to learn rules from.")

        unlearnt = {}
        for name in feature_columns:
            if frame[name].isna().all():
                unlearnt[name] = "it has no values in the training data (every value is missing)"
            elif categorical_columns is not None and name not in categorical_columns and not _is_number_column(
                frame[name]
            ):
                unlearnt[name] = (
                    f"its values (dtype {frame[name].dtype}) are not numbers and it is not listed in categorical_columns;"
                    " list it there or convert it to numbers"
                )
        for name, why in unlearnt.items():
            logger.warning("No rule is learnt for feature column %r: %s.", name, why)

        learnable = [name for name in feature_columns if name not in unlearnt]
        if categorical_columns is None:
            categorical = [name for name in learnable if not _is_number_column(frame[name])]
        else:
            categorical = [name for name in learnable if name in categorical_columns]
        numeric = [name for name in learnable if name not in categorical and _is_number_column(frame[name])]
        for name in categorical:
            checks.require_category_cells(frame[name], name, "training frame")
        paired = [name for name in categorical if frame[name].nunique() <= categorical_unique_threshold * rows]

        columns = {name: DataColumn.from_series(frame[name]) for name in feature_columns}
        learnt = []

        def keep(rule, what):
            if rule.constraint_learned:
                learnt.append(rule)
            if debug:
                logger.debug("%s: %s", what, "learnt" if rule.constraint_learned else "nothing found")

        for name in numeric:
            rule = ValueSpreadRule()
            rule.learn_constraints(columns[name], frame)
            keep(rule, f"value spread of {name}")
        if enable_two_col_learner:
            for source, target in itertools.permutations(paired, 2):
                rule = PairCooccurrenceRule()
                rule.learn_constraints(columns[source], columns[target], frame)
                keep(rule, f"rare pairs {source} -> {target}")
            for source in paired:
                for target in numeric:
                    rule = GroupedSpreadRule()
                    rule.learn_constraints(columns[source], columns[target], frame)
                    keep(rule, f"spread of {target} per {source}")
        return LearntRules(feature_columns, learnt)


def _is_number_column(series):
    return ptypes.is_numeric_dtype(series) and not ptypes.is_bool_dtype(series)
