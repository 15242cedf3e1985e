"""Test setup: optionally load the native module from a given build instead of the install.

TAVIK_NATIVE_SO names a built `_native*.so` (the sanitizer build, a developer's own build
folder); it is loaded as `tavik_indexer._native` before any test imports the module.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

from native_loader import _PRELUDE  # noqa: E402

exec(_PRELUDE)
