"""Distribution utilities used by the service spread rules (stand-in for the deployment's module).

A distribution descriptor is a JSON-ready mapping::

    {"distribution": "norm", "parameters": [loc, scale], "ks_statistic": 0.03,
     "lower": 1.2, "upper": 9.8}

"lower" and "upper" are the quantiles of the fitted distribution at OUTLIER_TAIL and 1 - OUTLIER_TAIL;
a value outside them is an outlier. The descriptor answers the same after a JSON round trip.
"""
import math

import numpy as np
from scipy import stats

# Candidate distributions, tried in this order; the smallest Kolmogorov-Smirnov statistic wins.
CANDIDATES = ("norm", "uniform", "expon", "lognorm", "gamma")
# Fewer distinct values than this cannot be fitted meaningfully.
MIN_DISTINCT_VALUES = 3
# Two-sided tail share beyond which a value counts as an outlier.
OUTLIER_TAIL = 0.001
# Inter-quartile fence factor used to drop outliers before fitting.
IQR_FENCE = 1.5


def remove_outliers(values, percentiles):
    """Returns the values inside the inter-quartile fences, as a float array.

    `percentiles` holds the 25th, 50th and 75th percentiles of `values`, in that order.
    """
    data = np.asarray(values, dtype=float)
    if percentiles is None or len(percentiles) < 3:
        return data
    q1, q3 = float(percentiles[0]), float(percentiles[2])
    iqr = q3 - q1
    lower, upper = q1 - IQR_FENCE * iqr, q3 + IQR_FENCE * iqr
    return data[(data >= lower) & (data <= upper)]


def get_best_distribution(values):
    """Fits the candidate distributions and returns the descriptor of the best one, or None."""
    data = np.asarray(values, dtype=float)
    data = data[np.isfinite(data)]
    if data.size == 0 or np.unique(data).size < MIN_DISTINCT_VALUES:
        return None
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
    if best is None:
        return None
    name, params, ks = best
    dist = getattr(stats, name)(*params)
    lower, upper = float(dist.ppf(OUTLIER_TAIL)), float(dist.ppf(1 - OUTLIER_TAIL))
    if not (math.isfinite(lower) and math.isfinite(upper)):
        return None
    return {
        "distribution": name,
        "parameters": [float(p) for p in params],
        "ks_statistic": float(ks),
        "lower": lower,
        "upper": upper,
    }


def is_distribution_outlier(value, descriptor):
    """True when `value` lies outside the central range of the fitted distribution.

    Without a descriptor nothing counts as an outlier.
    """
    if not descriptor:
        return False
    v = float(value)
    return bool(v < descriptor["lower"] or v > descriptor["upper"])
