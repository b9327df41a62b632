"""The service column statistics."""
import pickle

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.column import DataColumn


def test_from_series_counts_categories_and_quartiles_without_nulls():
    col = DataColumn.from_series(pd.Series([1.0, 2.0, 2.0, None, 4.0], name="age"))
    assert col.name == "age"
    assert col.value_counts.to_dict() == {2.0: 2, 1.0: 1, 4.0: 1}
    np.testing.assert_allclose(col.percentiles, np.percentile([1.0, 2.0, 2.0, 4.0], [25, 50, 75]))


def test_text_column_has_no_percentiles():
    col = DataColumn.from_series(pd.Series(["a", "b", "a"]), name="c")
    assert col.percentiles is None and col.value_counts["a"] == 2


@pytest.mark.parametrize(
    "series, name",
    [(pd.Series(["a"]), np.str_("a")), (pd.Series(["a"], name=np.str_("a")), None)],
    ids=["given", "the series' own"],
)
def test_numpy_text_name_is_kept_as_plain_text(series, name):
    col = DataColumn.from_series(series, name)
    assert type(col.name) is str and col.name == "a"


def test_name_must_be_text():
    with pytest.raises(TypeError, match=r"^Argument 'name' has incorrect type \(expected str, got NoneType\)$"):
        DataColumn(None)


def test_pickles_like_a_plain_class_and_can_be_subclassed():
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
