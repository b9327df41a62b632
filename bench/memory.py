"""Peak memory that one call adds, read from the kernel in a child process (Linux).

The child resets its resident set's high-water mark right before the call and reads it right after,
so the figure is the most memory the call held at once above what the inputs already took, whatever
allocated it (NumPy, pandas or native code). Both sides of a benchmark are measured the same way."""
import ctypes
import gc
import multiprocessing


def _status():
    values = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(rest.split()[0])  # kB
    return values


def _measure(fn, warmup, conn):
    if warmup is not None:
        warmup()
    gc.collect()
    # Freed heap memory still counts as resident, and reusing it would not show: hand it back first.
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets VmHWM to the current resident set
    before = _status()["VmRSS"]
    fn()
    conn.send((_status()["VmHWM"] - before) / 1024)


def peak_growth_mb(fn, warmup=None):
    """Megabytes the call `fn()` added to the peak resident set, measured in a forked child after
    `warmup()` (when given) has run there, so that memory kept between calls can be told apart."""
    ctx = multiprocessing.get_context("fork")
    receive, send = ctx.Pipe(duplex=False)
    child = ctx.Process(target=_measure, args=(fn, warmup, send))
    child.start()
    try:
        return receive.recv()
    finally:
        child.join()
