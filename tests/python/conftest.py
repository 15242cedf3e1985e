"""Test setup: optionally load the native module from a given build instead of the install.

TAVIK_NATIVE_SO names a built `_native*.so` (the sanitizer build, a developer's own build
folder); it is loaded as `tavik_indexer._native` before any test imports the module.
"""
import importlib.machinery
import importlib.util
import os
import sys

_so = os.environ.get("TAVIK_NATIVE_SO")
if _so:
    import tavik_indexer

    _loader = importlib.machinery.ExtensionFileLoader("tavik_indexer._native", _so)
    _spec = importlib.util.spec_from_file_location("tavik_indexer._native", _so, loader=_loader)
    _mod = importlib.util.module_from_spec(_spec)
    sys.modules["tavik_indexer._native"] = _mod
    _spec.loader.exec_module(_mod)
    tavik_indexer._native = _mod
