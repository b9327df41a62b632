"""Column types, rule kinds and rule names of the service rules."""
from enum import Enum

class ColumnType(Enum):
    """Kinds of training columns."""


    CATEGORICAL = "categorical"
    NUMERIC_DISCRETE = "numeric_discrete"
    NUMERIC_CONTINUOUS = "numeric_continuous"

class ConstraintKind(Enum):
    """Number of columns a rule spans."""


    SINGLE_COLUMN = "single_column"
    TWO_COLUMN = "two_column"

class ConstraintName(Enum):
    """Names of the rule classes."""


    PAIR_COOCCURRENCE_RULE = "pair_cooccurrence_rule"
    GROUPED_SPREAD_RULE = "grouped_spread_rule"
    VALUE_SPREAD_RULE = "value_spread_rule"
