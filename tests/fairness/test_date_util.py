"""The millisecond clock of the fairness batch steps."""
import time

from orvik_dralk_utils.fairness.batch.utils.date_util import DateUtil


def test_clock_reads_milliseconds():
    before = time.time() * 1000
    now = DateUtil.current_milli_time()
    after = time.time() * 1000
    assert isinstance(now, int) and before - 1 <= now <= after + 1
