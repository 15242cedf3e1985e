"""Running a test's function on a thread with a chosen stack size."""
import threading


def on_thread(stack_size, fn):
    """fn() on a new thread with the given stack size: its result or the exception it raised."""
    outcome = []

    def run():
        try:
            outcome.append(fn())
        except BaseException as e:  # noqa: BLE001 - handed to the caller
            outcome.append(e)

    old = threading.stack_size(stack_size)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    finally:
        threading.stack_size(old)
    return outcome[0]
