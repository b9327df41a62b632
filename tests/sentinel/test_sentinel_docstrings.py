"""What help() and an editor show of the sentinel and its builder: every parameter of every constructor
and method is explained on a line of its own, and each stub carries the very same docstrings (the checks
of the service constraint modules, applied to these two)."""
import pytest

import tests.service.test_docstrings as docstrings

MODULES = ["service.core.entity.accuracy_sentinel", "orvik_dralk_utils.drift.sentinel_builder"]

# The sentinel's module hides deprecation notices process-wide; pytest's per-test filters would show them.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


@pytest.mark.parametrize("name", MODULES)
def test_every_parameter_is_explained(name):
    docstrings.test_every_parameter_is_explained(name)


@pytest.mark.parametrize("name", MODULES)
def test_stubs_carry_the_live_docstrings(name):
    docstrings.test_stubs_carry_the_live_docstrings(name)
