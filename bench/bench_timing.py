"""The timing rule the Python benchmarks share: the median wall time of repeated calls."""
import statistics
import time


def median_seconds(fn, repeat: int, clock=time.perf_counter) -> float:
    """Calls `fn` `repeat` times and returns the median of their times on `clock` (wall time
    unless another clock, such as time.process_time, is given), in seconds."""
    times = []
    for _ in range(repeat):
        t0 = clock()
        fn()
        times.append(clock() - t0)
    return statistics.median(times)
