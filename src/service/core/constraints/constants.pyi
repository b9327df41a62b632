from enum import Enum

class ColumnType(Enum):
    CATEGORICAL = "categorical"
    NUMERIC_DISCRETE = "numeric_discrete"
    NUMERIC_CONTINUOUS = "numeric_continuous"

class ConstraintKind(Enum):
    SINGLE_COLUMN = "single_column"
    TWO_COLUMN = "two_column"

class ConstraintName(Enum):
    PAIR_COOCCURRENCE_RULE = "pair_cooccurrence_rule"
    GROUPED_SPREAD_RULE = "grouped_spread_rule"
    VALUE_SPREAD_RULE = "value_spread_rule"
