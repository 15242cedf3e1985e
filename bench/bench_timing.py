"""The timing rule the Python benchmarks share: the median wall time of repeated calls."""
import statistics
import time


def median_seconds(fn, repeat: int) -> float:
    """Calls `fn` `repeat` times and returns the median of their wall times, in seconds."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)
