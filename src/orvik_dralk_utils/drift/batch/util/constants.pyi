from enum import Enum

class ColumnType(Enum):
    CATEGORICAL = "categorical"
    NUMERIC_DISCRETE = "numeric_discrete"
    NUMERIC_CONTINUOUS = "numeric_continuous"

class ConstraintKind(Enum):
    SINGLE_COLUMN = "single_column"
    TWO_COLUMN = "two_column"

class ConstraintName(Enum):
    VALUE_BAND_RULE = "value_band_rule"
    LABEL_SHARE_RULE = "label_share_rule"
    GROUPED_BAND_RULE = "grouped_band_rule"
    PAIR_COOCCURRENCE_RULE = "pair_cooccurrence_rule"
