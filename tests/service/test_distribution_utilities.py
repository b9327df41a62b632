"""The distribution utilities behind the spread rules: a rule learnt from a table flags at most 0.2 % of
that table's own rows, and keeps a fitted distribution only where it fits."""
import json

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from service.core.constraints.column import DataColumn
from service.core.constraints.util import CANDIDATES, get_best_distribution, is_distribution_outlier, remove_outliers
from service.core.constraints.value_spread_rule import ValueSpreadRule


def schooling(rows=20_000):
    """Years of schooling: a whole number column of 16 levels, peaked at 12, that no candidate fits."""
    shares = np.r_[np.full(8, 0.01), 0.05, 0.1, 0.1, 0.35, 0.1, 0.1, 0.06, 0.06]
    return pd.DataFrame({"years": np.random.default_rng(7).choice(np.arange(1, 17), rows, p=shares)})


def breast_cancer():
    from sklearn.datasets import load_breast_cancer

    return load_breast_cancer(as_frame=True).frame


def digits():
    from sklearn.datasets import load_digits

    return load_digits(as_frame=True).frame


def learnt_share(table, name):
    """The share of the table's own rows that the value-spread rule learnt from the column marks."""
    rule = ValueSpreadRule()
    rule.learn_constraints(DataColumn.from_series(table[name]), table)
    payload = table[[name]].assign(scoring_id=range(len(table)))
    result_df = payload[["scoring_id"]].assign(**{rule.id: 0})
    rule.check_violations(payload, result_df)
    return result_df[rule.id].sum() / len(table)


# Each of these flagged several percent of its own rows when the best of the candidates was used however
# badly it fitted, after dropping the values beyond the inter-quartile fences before fitting.
@pytest.mark.parametrize("table", [breast_cancer, digits, schooling], ids=lambda t: t.__name__)
def test_rule_flags_at_most_a_fifth_of_a_percent_of_its_training_rows(table):
    frame = table()
    shares = {name: learnt_share(frame, name) for name in frame.select_dtypes("number")}
    assert {name: share for name, share in shares.items() if share > 0.002} == {}


def test_badly_fitting_column_takes_its_own_quantiles():
    values = schooling()["years"]
    descriptor = get_best_distribution(remove_outliers(values, np.percentile(values, [25, 50, 75])))
    assert descriptor["distribution"] == "empirical" and descriptor["ks_statistic"] is None
    # Fewer than a thousandth of the rows lie at 1 and 16, so the limits are the range itself.
    assert (descriptor["lower"], descriptor["upper"]) == (1.0, 16.0)


def test_fitting_distribution_is_kept_and_flags_its_tails():
    values = np.random.default_rng(3).normal(50.0, 5.0, 100_000)
    descriptor = get_best_distribution(remove_outliers(values, np.percentile(values, [25, 50, 75])))
    # Several candidates describe this curve equally well (a gamma of huge shape is a normal), and which
    # of them wins depends on the optimiser's last bits: the kept fit is asked to be a good one, not a name.
    assert descriptor["distribution"] in CANDIDATES and descriptor["ks_statistic"] < 0.01
    fitted = getattr(stats, descriptor["distribution"])(*descriptor["parameters"])
    assert fitted.mean() == pytest.approx(50.0, abs=0.1) and fitted.std() == pytest.approx(5.0, abs=0.1)
    flagged = np.mean([is_distribution_outlier(v, descriptor) for v in values])
    assert 0.001 < flagged <= 0.002
    back = json.loads(json.dumps(descriptor))
    assert [is_distribution_outlier(v, back) for v in (50.0, 20.0, 80.0)] == [False, True, True]


def test_every_training_value_takes_part():
    # A value beyond the inter-quartile fences is still a training value: it stays inside the limits.
    values = pd.Series([1.0, 2.0, 2.0, 3.0, 3.0, 3.0, 4.0, 4.0, 5.0, 40.0, np.nan, np.inf])
    fitted = remove_outliers(values.dropna(), np.percentile(values.dropna(), [25, 50, 75]))
    descriptor = get_best_distribution(fitted)
    assert not any(is_distribution_outlier(v, descriptor) for v in fitted)
    assert descriptor["upper"] >= 40.0 and np.isfinite(fitted).all()
