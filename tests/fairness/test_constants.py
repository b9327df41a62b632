"""Model-type names of the fairness batch analysis."""
from orvik_dralk_utils.fairness.batch.utils import constants


def test_model_types_are_the_values_stored_documents_read():
    assert (constants.CLASSIFICATION_MODEL_TYPE, constants.REGRESSION_MODEL_TYPE) == ("classification", "regression")
