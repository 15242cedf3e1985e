"""Test setup: the native module comes from TAVIK_NATIVE_SO when set (see native_loader)."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

from native_loader import load_native  # noqa: E402

load_native()
