"""Distribution utilities used by the service spread rules (stand-in for the deployment's module).

A distribution descriptor is a JSON-ready mapping::

    {"distribution": "norm", "parameters": [loc, scale], "ks_statistic": 0.03,
     "lower": 1.2, "upper": 9.8}

A value below "lower" or above "upper" is an outlier. The descriptor answers the same after a JSON round
trip, and descriptors stored by earlier versions of this module are read the same way.

DESCRIPTOR_FORM declares that form. The service rules' readers hold each stored descriptor to it before
they set anything (a missing "lower", a NaN limit or "lower" above "upper" is refused at load, naming the
rule and the path of the value), so is_distribution_outlier never meets a descriptor it cannot read. A
module standing in for this one declares its own form, or none: its descriptors are then taken as stored.

The rule: the candidate distributions are fitted to all the training values and the one with the
smallest Kolmogorov-Smirnov statistic is kept only when it fits (statistic at most KS_BOUND, or the 5 %
critical value 1.36 / sqrt(n) when that is larger, so a small sample is not refused for its noise). The
limits are the values' own OUTLIER_TAIL and 1 - OUTLIER_TAIL quantiles (order statistics), widened to the fitted
distribution's quantiles at the same shares when a fit is kept ("distribution" then names it; otherwise
it is "empirical" with no parameters and a null statistic). So a rule flags at most
2 x OUTLIER_TAIL (0.2 %) of its own training values, however badly any candidate fits.
"""
import math

import numpy as np
from scipy import stats

from service.core.constraints._entry_checks import declare_arguments

# Candidate distributions, tried in this order; the smallest Kolmogorov-Smirnov statistic wins.
CANDIDATES = ("norm", "uniform", "expon", "lognorm", "gamma")
# Fewer distinct values than this cannot be fitted meaningfully.
MIN_DISTINCT_VALUES = 3
# Share of the values in each tail beyond which a value counts as an outlier.
OUTLIER_TAIL = 0.001
# Largest Kolmogorov-Smirnov statistic of a fit that is used (see the module text for small samples).
KS_BOUND = 0.05
# Coefficient of the Kolmogorov-Smirnov 5 % critical value, c / sqrt(n).
KS_CRITICAL_COEFFICIENT = 1.36

# The descriptor's form, as the rules' readers read a declaration: each key's type ("any", "text",
# "truth", "count", "number": a finite number, "numbers": a list of them), whether a stored null is taken
# and whether the key must be present; "not_above" pairs keys whose values are in that order. The limits
# are required: is_distribution_outlier reads both.
DESCRIPTOR_FORM = {
    "expects": 'a distribution descriptor is a mapping {"distribution", "parameters", "ks_statistic", '
               '"lower", "upper"}',
    "keys": {
        "distribution": {"type": "text"},
        "parameters": {"type": "numbers"},
        "ks_statistic": {"type": "number", "nullable": True},
        "lower": {"type": "number", "required": True},
        "upper": {"type": "number", "required": True},
    },
    "not_above": [["lower", "upper"]],
}


@declare_arguments(values="any: the values, read as an array", percentiles="any: the 25th, 50th and 75th percentiles")
def remove_outliers(values, percentiles):
    """Returns the finite values as a float array.

    `percentiles` (the 25th, 50th and 75th percentiles of `values`) is accepted and not used: every
    training value takes part, since a value dropped here would lie outside the limits learnt without it
    and be flagged by the very rule learnt from it.
    """
    data = np.asarray(values, dtype=float)
    return data[np.isfinite(data)]


def _best_fit(data):
    """(name, parameters, ks) of the candidate with the smallest KS statistic, or None."""
    best = None
    for name in CANDIDATES:
        dist = getattr(stats, name)
        if name in ("lognorm", "gamma") and data.min() <= 0:
            continue
        try:
            with np.errstate(all="ignore"):
                params = dist.fit(data)
                ks = stats.kstest(data, name, args=params).statistic
        except (ValueError, RuntimeError, FloatingPointError):
            continue
        if not math.isfinite(ks):
            continue
        if best is None or ks < best[2]:
            best = (name, params, ks)
    return best


@declare_arguments(values="any: the values, read as an array")
def get_best_distribution(values):
    """Returns the descriptor of the values' limits (module text), or None for fewer than three distinct
    finite values."""
    data = np.asarray(values, dtype=float)
    data = data[np.isfinite(data)]
    if data.size == 0 or np.unique(data).size < MIN_DISTINCT_VALUES:
        return None
    # Order statistics, not interpolated: at most OUTLIER_TAIL of the values lie beyond each limit, and on
    # fewer than 1 / OUTLIER_TAIL values the limits are the smallest and largest value.
    lower = float(np.quantile(data, OUTLIER_TAIL, method="lower"))
    upper = float(np.quantile(data, 1 - OUTLIER_TAIL, method="higher"))
    descriptor = {"distribution": "empirical", "parameters": [], "ks_statistic": None}
    best = _best_fit(data)
    if best is not None:
        name, params, ks = best
        bound = max(KS_BOUND, KS_CRITICAL_COEFFICIENT / math.sqrt(data.size))
        with np.errstate(all="ignore"):
            dist = getattr(stats, name)(*params)
            fit_lower, fit_upper = float(dist.ppf(OUTLIER_TAIL)), float(dist.ppf(1 - OUTLIER_TAIL))
        if ks <= bound and math.isfinite(fit_lower) and math.isfinite(fit_upper):
            descriptor = {"distribution": name, "parameters": [float(p) for p in params], "ks_statistic": float(ks)}
            lower, upper = min(lower, fit_lower), max(upper, fit_upper)
    descriptor["lower"] = lower
    descriptor["upper"] = upper
    return descriptor


@declare_arguments(value="any: the value checked", descriptor="any: a stored distribution descriptor, held to its form by the rule's reader")
def is_distribution_outlier(value, descriptor):
    """True when `value` lies below the descriptor's "lower" or above its "upper".

    Without a descriptor nothing counts as an outlier.
    """
    if not descriptor:
        return False
    v = float(value)
    return bool(v < descriptor["lower"] or v > descriptor["upper"])
