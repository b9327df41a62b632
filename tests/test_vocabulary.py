"""The constraint vocabulary of both packages."""
import enum
import json
import pickle
import subprocess
import sys

import pytest

from orvik_dralk_utils.drift.batch.util import constants as batch
from service.core.constraints import constants as svc

BATCH_NAMES = ["VALUE_BAND_RULE", "LABEL_SHARE_RULE", "GROUPED_BAND_RULE", "PAIR_COOCCURRENCE_RULE"]
SERVICE_NAMES = ["PAIR_COOCCURRENCE_RULE", "GROUPED_SPREAD_RULE", "VALUE_SPREAD_RULE"]


def all_members():
    for module in (batch, svc):
        for enum_name in ("ColumnType", "ConstraintKind", "ConstraintName"):
            for member in getattr(module, enum_name):
                yield pytest.param(member, id=f"{module.__name__}.{member}")


@pytest.mark.parametrize("member", list(all_members()))
def test_member_rebuilt_from_its_stored_value_is_the_same_object(member):
    cls = type(member)
    assert issubclass(cls, enum.Enum)
    stored = json.loads(json.dumps({"v": member.value}))["v"]
    assert isinstance(stored, str) and stored and not any(ch.isspace() for ch in stored)
    assert cls(stored) is member
    assert pickle.loads(pickle.dumps(member)) is member


def test_members_and_module_paths():
    assert [m.name for m in batch.ConstraintName] == BATCH_NAMES
    assert [m.name for m in svc.ConstraintName] == SERVICE_NAMES
    for module in (batch, svc):
        assert [m.name for m in module.ColumnType] == ["CATEGORICAL", "NUMERIC_DISCRETE", "NUMERIC_CONTINUOUS"]
        assert [m.name for m in module.ConstraintKind] == ["SINGLE_COLUMN", "TWO_COLUMN"]
        assert module.ColumnType.__module__ == module.__name__
    # The two copies are separate types and never equal.
    assert batch.ConstraintKind.TWO_COLUMN != svc.ConstraintKind.TWO_COLUMN
    assert batch.ColumnType.NUMERIC_CONTINUOUS == batch.ColumnType("numeric_continuous")


@pytest.mark.parametrize("enum_cls", [batch.ColumnType, svc.ConstraintName, batch.ConstraintKind])
def test_unknown_value_raises_the_enum_value_error(enum_cls):
    with pytest.raises(ValueError, match="is not a valid"):
        enum_cls("no_such_member")


def test_modules_import_by_dotted_name_in_a_fresh_interpreter():
    names = [
        "orvik_dralk_utils.drift.batch.util.constants",
        "orvik_dralk_utils.drift.batch.util.constraint_utils",
        "orvik_dralk_utils.drift.batch.constraints.feature_rule",
        "orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule",
        "service.core.constraints.constants",
        "service.core.constraints.column",
        "service.core.constraints.util",
    ]
    code = "import importlib, sys\nfor n in sys.argv[1:]: importlib.import_module(n)\nprint('ok')"
    out = subprocess.run([sys.executable, "-c", code, *names], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ok"
