"""Fixtures of the batch rule tests."""
import numpy as np
import pandas as pd
import pytest

from .rule_checks import payload_columns


@pytest.fixture(scope="module")
def payload():
    frame = pd.DataFrame(payload_columns(1500, 7))
    frame.index = np.random.default_rng(1).permutation(len(frame)) + 500
    return frame
