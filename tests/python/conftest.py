"""Test setup: the native module comes from TAVIK_NATIVE_SO when set (see native_loader).

The tests run with HOME pointing at a fresh temporary folder, so the caches' default folders
under the home directory (BM25 indexes in ~/.config/tavik/bm25, ...) never touch the real one.
The tests' own temporary folders (tmp_path) lie in another fresh folder unless --basetemp names
one; both are removed when the run ends, so a run leaves nothing in the temporary folder.
"""
import atexit
import os
import shutil
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(__file__))

_HOME = tempfile.mkdtemp(prefix="tavik_test_home_")
os.environ["HOME"] = _HOME
atexit.register(shutil.rmtree, _HOME, True)

from native_loader import load_native  # noqa: E402

load_native()


def pytest_configure(config):
    if config.option.basetemp is None:
        base = tempfile.mkdtemp(prefix="tavik_pytest_")
        atexit.register(shutil.rmtree, base, True)
        config.option.basetemp = base


@pytest.fixture
def lazy():
    """Lazy registration on for one test (then the settings from the environment again)."""
    native = load_native()
    native.configure_memory_cache({"lazy_registry": True})
    yield
    native.configure_memory_cache({})
