"""Every benchmark in bench/ runs to its end at its smallest size.

Each runs in a fresh interpreter with this build on its path, as a user runs it, with --smallest: every
case once on few rows, its own equal-results checks included. A change that breaks a benchmark (a
renamed entry, a result that no longer equals the reference) fails here; the figures it prints are
never read: speed is the benchmarks' own business. Three run at a time, the Spark ones (the longest)
first, so the whole stays short.
"""
import concurrent.futures
import pathlib
import subprocess
import sys

import numpy as np
import pytest

REPO = pathlib.Path(__file__).resolve().parents[1]
BENCH = REPO / "bench"

# Each benchmark with the options of its smallest run, the Spark ones first; the joint miner's end-to-end
# run is on Spark too.
RUNS = {
    "bench_joint_rule_miner.py": ["--smallest", "--spark"],
    "bench_learner.py": ["--smallest"],
    "bench_proxy_group_counter.py": ["--smallest"],
    "bench_distribution_rows.py": ["--smallest"],
    "bench_sentinel.py": ["--smallest"],
    "bench_batch_rules.py": ["--smallest"],
    "bench_authenticator.py": ["--smallest"],
    "bench_pair_rule.py": ["--smallest"],
    # A measurement over the bundled tables, small as it is.
    "spread_rule_flag_share.py": [],
}


def test_every_benchmark_is_run():
    # A benchmark added later is run here too, or the table says how.
    scripts = {p.name for p in BENCH.glob("*.py")} - {"__init__.py", "measure.py", "memory.py", "spark.py"}
    assert scripts == set(RUNS)


@pytest.fixture(scope="module")
def finished():
    def run(script):
        # The child inherits the environment, so it imports the build these tests import.
        return subprocess.run([sys.executable, str(BENCH / script), *RUNS[script]], cwd=REPO, capture_output=True,
                              text=True, timeout=600)

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        return dict(zip(RUNS, pool.map(run, RUNS)))


@pytest.mark.parametrize("script", sorted(RUNS))
def test_benchmark_runs_to_its_end(finished, script):
    done = finished[script]
    assert done.returncode == 0, f"{script} stopped:\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"


def test_the_joint_miner_partition_step_runs_with_its_default_repeats(capsys):
    """The smallest run passes the partition step its repeats; a measuring run leaves them to the step, whose
    default is run here, on few rows, its equal-records check included."""
    from bench.bench_joint_rule_miner import bench_partition

    bench_partition(2_000, np.random.default_rng(11))
    assert capsys.readouterr().out.startswith("partition rows=    2,000 ")
