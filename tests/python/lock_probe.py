"""Tells whether a call releases the interpreter lock, by watching this thread while it runs."""
import threading
import time


def _one_stall(call):
    span = {}

    def work():
        span["start"] = time.perf_counter()
        call()
        span["end"] = time.perf_counter()

    worker = threading.Thread(target=work)
    stamps = [time.perf_counter()]
    worker.start()
    while worker.is_alive():
        stamps.append(time.perf_counter())
    worker.join()
    return max(b - a for a, b in zip(stamps, stamps[1:])), span["end"] - span["start"]


def longest_stall(call, tries=3):
    """Runs `call` on a second thread and returns (longest pause of this thread, call time):
    a pause as long as the call means the call held the interpreter lock throughout.

    A busy machine can deschedule this thread for a while, which reads as a long pause; a call
    that holds the lock pauses it for the whole call every time. So the call runs up to `tries`
    times and the run with the shortest pause relative to its time counts, stopping at the first
    run that paused for less than half the call."""
    best = None
    for _ in range(tries):
        stall, took = _one_stall(call)
        if best is None or stall / took < best[0] / best[1]:
            best = (stall, took)
        if stall < took / 2:
            break
    return best
