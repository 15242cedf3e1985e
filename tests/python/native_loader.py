"""Runs Python code in a fresh interpreter that imports the same native module as the tests.

Fresh processes matter for behaviour that depends on process-wide state (settings records,
encoders loaded on first use).
"""
import os
import subprocess
import sys
import textwrap

_PRELUDE = """
import os, sys
_so = os.environ.get("TAVIK_NATIVE_SO")
if _so:
    import importlib.machinery, importlib.util
    try:
        import tavik_indexer
    except ImportError:  # not installed: the build folder holds the package too
        sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(_so))))
        import tavik_indexer
    _loader = importlib.machinery.ExtensionFileLoader("tavik_indexer._native", _so)
    _spec = importlib.util.spec_from_file_location("tavik_indexer._native", _so, loader=_loader)
    _mod = importlib.util.module_from_spec(_spec)
    sys.modules["tavik_indexer._native"] = _mod
    _spec.loader.exec_module(_mod)
    tavik_indexer._native = _mod
"""


def run_fresh(code: str, env: dict | None = None, check: bool = True) -> subprocess.CompletedProcess:
    """Runs `code` in a new interpreter; returns the completed process (text output)."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    proc = subprocess.run(
        [sys.executable, "-c", _PRELUDE + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
    )
    if check and proc.returncode != 0:
        raise AssertionError(f"fresh interpreter failed ({proc.returncode}):\n{proc.stderr}")
    return proc
