"""Timing and machine load for the benchmarks.

`median_time` is the one timing of a call that every benchmark uses; `load_text` and `report_load` give
the load average beside the figures, since the machine the benchmarks run on is often shared and a
ratio measured under load says less."""
import os
import statistics
import time


def median_time(fn, repeats):
    """Median wall time of `repeats` calls of fn(). Each result is dropped after the clock stops, so that
    freeing it (the caller's work, not the call's) is measured on neither side."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
        del result
    return statistics.median(times)


def load_text():
    """The load average over 1, 5 and 15 minutes, with the number of CPUs, as one line of text."""
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f}, {five:.2f}, {fifteen:.2f} (1, 5, 15 min) on {os.cpu_count()} CPUs"


def report_load(when):
    """Prints the load average now, labelled with `when` (such as "start" or "end")."""
    print(f"[{when}] {load_text()}", flush=True)
