"""Recording stand-ins for the outside distribution utilities that the two spread rules call, and the
result-frame helpers of their checks."""

def limit(upper, lower=0.0):
    """A distribution descriptor in the form the rules store: values above "upper" are outliers here."""
    return {"distribution": "empirical", "parameters": [], "ks_statistic": None, "lower": lower, "upper": upper}


LIMIT = limit(100)


class Utilities:
    """Recording stand-ins for the outside distribution utilities, patched into a rule module."""

    def __init__(self, monkeypatch, module, fit=LIMIT):
        self.fit, self.fitted, self.tested, self.removed = fit, [], [], []
        monkeypatch.setattr(module, "remove_outliers", self.remove_outliers)
        monkeypatch.setattr(module, "get_best_distribution", self.get_best_distribution)
        monkeypatch.setattr(module, "is_distribution_outlier", self.is_distribution_outlier)

    def remove_outliers(self, values, percentiles):
        self.removed.append((values.copy(), percentiles))
        return values

    def get_best_distribution(self, values):
        self.fitted.append(list(values))
        return self.fit(values) if callable(self.fit) else self.fit

    def is_distribution_outlier(self, value, descriptor):
        self.tested.append((value, descriptor))
        return value > descriptor["upper"]


def result_of(payload):
    return payload[["scoring_id"]].copy()


def marked(result_df, rule):
    return result_df.loc[result_df[rule.id] == 1, "scoring_id"].tolist() if rule.id in result_df else []
