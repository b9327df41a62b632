"""Benchmark of the accuracy sentinel against the pandas reference in bench/reference/sentinel.py.

1. `_split_and_score` over 10^6 rows in slices of 5000 with a trivial vectorised score function, and over
   10^4 to 10^6 rows in slices of 100 whose text labels come back in two widths (the slices then differ in
   layout and are stacked once at the end).
   Then, at 10^4 to 10^6 rows, with int and with text labels, in slices of 100 and of 5000, against the
   plain loop that calls the sentinel's own two checks and stacks once (the same score function and checks).
2. `generate(optimise=False)` on 5 x 10^4 rows and 20 feature columns (18 numeric, 2 categorical) with
   a logistic regression as the customer's model.

Each case first checks that ours gives the same result as the reference, then reports the medians
measured in this run, their ratio, and the share of our time spent outside the score function and
outside scikit-learn's own fit (the part this module is responsible for).

Run with the staged build on the path:
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_sentinel.py [--quick | --smallest]

--smallest runs each case once, scoring 10^4 rows and training on 1,000: it shows that the benchmark runs
to its end, its equal-results checks included; its figures mean nothing.
"""
import argparse
import pathlib
import statistics
import sys
import time

import numpy as np
import pandas as pd
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.linear_model import LogisticRegression

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from bench.measure import report_load  # noqa: E402
from bench.reference.sentinel import ReferenceSentinel, split_and_score  # noqa: E402

from service.core.entity.accuracy_sentinel import AccuracySentinel  # noqa: E402


class Clock:
    """Time spent inside the wrapped calls (the score function, the classifier's fit)."""

    def __init__(self):
        self.inside = 0.0

    def wrap(self, fn):
        def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self.inside += time.perf_counter() - start

        return timed


def trivial_score(rows):
    p = 1.0 / (1.0 + np.exp(-rows["x"].to_numpy()))
    return np.column_stack((1.0 - p, p)), (p >= 0.5).astype(np.int64)


def bench_split_and_score(repeats, n=10**6):
    rng = np.random.default_rng(0)
    rows = "10^6" if n == 10**6 else f"{n:,}"
    table = pd.DataFrame({"x": rng.normal(size=n), "y": rng.normal(size=n), "z": rng.integers(0, 5, n)})
    bench_scoring(f"_split_and_score, {rows} rows, slices of 5000, trivial score function", table,
                  trivial_score, repeats)
    # For scale: the same scoring with a real (if small) scikit-learn model behind the score function.
    labels = (table["x"] + 0.5 * table["y"] > 0).astype(int)
    model = LogisticRegression().fit(table.iloc[:10000], labels.iloc[:10000])

    def model_score(rows):
        return model.predict_proba(rows), model.predict(rows)

    bench_scoring(f"_split_and_score, {rows} rows, slices of 5000, logistic-regression score function", table,
                  model_score, repeats)


def text_score(rows):
    # Text labels of two widths: slices that see only "no" come back as <U2, the others as <U3.
    x = rows["x"].to_numpy()
    p = 1.0 / (1.0 + np.exp(-4.0 * x))
    return np.column_stack((1.0 - p, p)), np.where(p >= 0.5, "yes", "no")


def bench_text_scoring(repeats, sizes, batch):
    for n in sizes:
        rng = np.random.default_rng(1)
        # Runs of rows on one side of zero, so that some slices hold one label only.
        table = pd.DataFrame({"x": np.repeat(rng.normal(size=n // 50 + 1), 50)[:n]})
        bench_scoring(f"_split_and_score, {n:,} rows, slices of {batch}, text labels of two widths", table,
                      text_score, repeats, labels=np.array(["no", "yes"], dtype=object), batch=batch)


def bench_scoring(title, table, score, repeats, labels=np.array([0, 1]), batch=5000):
    ours = AccuracySentinel("label", list(table.columns))
    ours.training_labels = labels
    ref = ReferenceSentinel("label", list(table.columns))
    ref.training_labels = labels

    p, q = ours._split_and_score(score, table, batch, False)
    rp, rq = ref.split_and_score(score, table, batch)
    assert p.dtype == rp.dtype and q.dtype == rq.dtype
    assert np.array_equal(p, rp) and np.array_equal(q, rq), "results differ from the reference"

    our_times, ref_times, shares = [], [], []
    for _ in range(repeats):
        clock = Clock()
        start = time.perf_counter()
        ours._split_and_score(clock.wrap(score), table, batch, False)
        total = time.perf_counter() - start
        our_times.append(total)
        shares.append(1 - clock.inside / total)
        start = time.perf_counter()
        ref.split_and_score(score, table, batch)
        ref_times.append(time.perf_counter() - start)
    report(title, our_times, ref_times, shares)


def bench_own_checks(repeats, sizes, batches):
    """Scoring in slices against the plain loop that calls the sentinel's own two checks on every slice and
    stacks the checked slices once: both run the same score function and the same checks, so the ratio shows
    what ours adds or saves around them (the progress bar, the unpacking, the joining)."""
    kinds = {"int labels": (trivial_score, np.array([0, 1])),
             "text labels": (text_score, np.array(["no", "yes"], dtype=object))}
    for n in sizes:
        rng = np.random.default_rng(2)
        # Runs of rows on one side of zero: slices of 100 that see one text label only come back narrower.
        table = pd.DataFrame({"x": np.repeat(rng.normal(size=n // 50 + 1), 50)[:n]})
        for label_kind, (score, labels) in kinds.items():
            for batch in batches:
                ours = AccuracySentinel("label", ["x"])
                ours.training_labels = labels

                def run_ours():
                    return ours._split_and_score(score, table, batch, False)

                def run_loop():
                    return split_and_score(score, table, batch, ours._validate_score_probabilities,
                                           ours._validate_score_predictions)

                (p, q), (rp, rq) = run_ours(), run_loop()
                assert (p.dtype, q.dtype) == (rp.dtype, rq.dtype)
                assert np.array_equal(p, rp) and np.array_equal(q, rq), "results differ from the plain loop"
                our_times, loop_times = [], []
                for _ in range(repeats):
                    our_times.append(timed(run_ours))
                    loop_times.append(timed(run_loop))
                mo, ml = statistics.median(our_times), statistics.median(loop_times)
                print(f"_split_and_score against the plain loop over its own checks, {n:>9,} rows, {label_kind:<11}, "
                      f"slices of {batch:>4}: ours {mo:.4f}s  loop {ml:.4f}s  ours/loop {mo / ml:.3f}  "
                      f"(medians of {repeats})")


def timed(fn):
    # The result is freed after the clock stops, as median_time does, on both sides alike.
    start = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - start
    del result
    return elapsed


def training_table(n=50_000, numeric=18, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(size=(n, numeric)), columns=[f"x{i}" for i in range(numeric)])
    frame["colour"] = rng.choice(["red", "green", "blue"], n)
    frame["grade"] = rng.choice(list("abcdefgh"), n)
    signal = frame["x0"] + 0.5 * frame["x1"] - 0.3 * frame["x2"] + (frame["colour"] == "red") + rng.normal(size=n)
    frame["label"] = (signal > 0).astype(int)
    return frame


def bench_generate(repeats, n=50_000):
    frame = training_table(n)
    features = [c for c in frame.columns if c != "label"]
    numeric = [c for c in features if c.startswith("x")]
    customer = LogisticRegression(max_iter=1000).fit(frame[numeric], frame["label"])

    def score(rows):
        return customer.predict_proba(rows[numeric]), customer.predict(rows[numeric])

    fit_clock = Clock()
    original_fit = GradientBoostingClassifier.fit
    GradientBoostingClassifier.fit = fit_clock.wrap(original_fit)
    try:
        def run_ours(score_fn):
            s = AccuracySentinel("label", features, ["colour", "grade"])
            s.generate(score_fn, frame, optimise=False, progress_bar=False)
            return s

        def run_ref(score_fn):
            s = ReferenceSentinel("label", features, ["colour", "grade"])
            s.generate(score_fn, frame)
            return s

        our_times, ref_times, shares = [], [], []
        for k in range(repeats):
            score_clock = Clock()
            fit_clock.inside = 0.0
            start = time.perf_counter()
            ours = run_ours(score_clock.wrap(score))
            total = time.perf_counter() - start
            our_times.append(total)
            shares.append(1 - (score_clock.inside + fit_clock.inside) / total)
            start = time.perf_counter()
            ref = run_ref(score)
            ref_times.append(time.perf_counter() - start)
            if k == 0:
                check_same_training(ours, ref)
    finally:
        GradientBoostingClassifier.fit = original_fit
    rows = "5 x 10^4" if n == 50_000 else f"{n:,}"
    report(f"generate(optimise=False), {rows} rows x 20 features", our_times, ref_times, shares)


def check_same_training(ours, ref):
    assert ours.training_labels.tolist() == ref.training_labels.tolist()
    assert {k: v.tolist() for k, v in ours.categorical_map.items()} == {
        k: v.tolist() for k, v in ref.categorical_map.items()}
    assert ours.predicted_labels == ref.predicted_labels and ours.ddm_features == ref.ddm_features
    assert ours.dd_model.n_estimators_ == ref.dd_model.n_estimators_
    assert ours.base_client_accuracy == ref.base_client_accuracy
    assert ours.base_predicted_accuracy == ref.base_predicted_accuracy, "results differ from the reference"


def report(title, ours, ref, shares):
    mo, mr = statistics.median(ours), statistics.median(ref)
    print(f"{title}: same result as the reference")
    print(f"  ours {mo:.4f}s  reference {mr:.4f}s  ours/reference {mo / mr:.3f}  (medians of {len(ours)})")
    print(f"  share of our time outside the score function and the classifier's fit: "
          f"{statistics.median(shares):.1%}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="one measurement of the training case")
    parser.add_argument("--smallest", action="store_true", help="each case once on few rows")
    parser.add_argument("--repeats", type=int, default=None)
    args = parser.parse_args()
    report_load("start")
    if args.smallest:
        bench_split_and_score(1, n=10_000)
        bench_text_scoring(1, [1_000], batch=10)
        bench_own_checks(1, [10_000], [100, 5000])
        bench_generate(1, n=1_000)
    else:
        bench_split_and_score(args.repeats or 7)
        bench_text_scoring(args.repeats or 7, [10**4, 10**5, 10**6], batch=100)
        bench_own_checks(args.repeats or 7, [10**4, 10**5, 10**6], [100, 5000])
        bench_generate(args.repeats or (1 if args.quick else 3))
    report_load("end")


if __name__ == "__main__":
    main()
