"""Writes tests/fixtures/savgol_mirror.json: scipy.signal.savgol_filter derivatives with
mode='mirror' over a table of odd windows, orders and curves, for signal_test.cpp.

Run from the repository root with the test venv: python tests/cpp/savgol_reference.py
"""
import json
import os

import numpy as np
from scipy.signal import savgol_filter

WINDOWS = [1, 3, 5, 7, 9, 11, 15, 21, 31]


def orders(window):
    return sorted({p for p in (0, 1, 2, 3, 5, window - 1) if 0 <= p < window and p <= 10})


def short(v):
    """13 significant digits: far below the 1e-9 the test allows, a third of the file size."""
    return float("%.13g" % v)


def main():
    rng = np.random.default_rng(20240611)
    cases = []
    for window in WINDOWS:
        # One curve exactly the window long, one longer; rough and smooth shapes.
        for length, smooth in ((window, False), (window + 17, True)):
            x = np.arange(length, dtype=np.float64)
            if smooth:
                y = 0.5 + 0.4 * np.sin(x / 3.0) + 0.05 * rng.standard_normal(length)
            else:
                y = rng.random(length)
            y = np.array([short(v) for v in y])
            filtered = []
            for p in orders(window):
                for deriv in (0, 1, 2):
                    out = savgol_filter(y, window, p, deriv=deriv, delta=1.0, mode="mirror")
                    filtered.append({"polyorder": p, "deriv": deriv, "expected": [short(v) for v in out]})
            cases.append({"window": window, "y": [float(v) for v in y], "filtered": filtered})
    path = os.path.join(os.path.dirname(__file__), "..", "fixtures", "savgol_mirror.json")
    with open(path, "w") as f:
        json.dump(cases, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
