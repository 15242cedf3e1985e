"""Tells whether a call releases the interpreter lock, by watching this thread while it runs."""
import threading
import time


def longest_stall(call):
    """Runs `call` on a second thread and returns (longest pause of this thread, call time):
    a pause as long as the call means the call held the interpreter lock throughout."""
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
