"""Model-type names of the fairness batch analysis."""
from orvik_dralk_utils.fairness.batch.utils import constants


def test_model_types_are_two_distinct_values():
    assert constants.CLASSIFICATION_MODEL_TYPE != constants.REGRESSION_MODEL_TYPE
