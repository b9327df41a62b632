"""The constraint vocabulary of both packages and the service column statistics."""
import enum
import json
import pickle
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils.drift.batch.util import constants as batch
from service.core.constraints import constants as svc
from service.core.constraints.column import DataColumn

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


class TestServiceDataColumn:
    def test_from_series_counts_categories_and_quartiles_without_nulls(self):
        col = DataColumn.from_series(pd.Series([1.0, 2.0, 2.0, None, 4.0], name="age"))
        assert col.name == "age"
        assert col.value_counts.to_dict() == {2.0: 2, 1.0: 1, 4.0: 1}
        np.testing.assert_allclose(col.percentiles, np.percentile([1.0, 2.0, 2.0, 4.0], [25, 50, 75]))

    def test_text_column_has_no_percentiles(self):
        col = DataColumn.from_series(pd.Series(["a", "b", "a"]), name="c")
        assert col.percentiles is None and col.value_counts["a"] == 2

    def test_name_must_be_text(self):
        with pytest.raises(TypeError, match=r"^Argument 'name' has incorrect type \(expected str, got NoneType\)$"):
            DataColumn(None)

    def test_pickles_like_a_plain_class_and_can_be_subclassed(self):
        col = DataColumn("x", pd.Series([3], index=["a"]), None)
        state = col.__reduce_ex__(2)
        assert state[1][0] is DataColumn and list(state[2]) == ["name", "value_counts", "percentiles"]
        back = pickle.loads(pickle.dumps(col))
        assert type(back) is DataColumn and back.name == "x" and back.value_counts.equals(col.value_counts)

        class Sub(DataColumn):
            pass

        sub = Sub.from_series(pd.Series(["q"]), name="s")
        assert type(sub) is Sub and sub.name == "s"
        sub.extra = 1
        assert DataColumn.__module__ == "service.core.constraints.column"
