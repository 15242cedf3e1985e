"""Loads the native module the tests (and benchmarks) should use, and runs fresh interpreters.

TAVIK_NATIVE_SO names a built `_native*.so` (the sanitizer build, a developer's own build
folder); `load_native` loads that file as `tavik_indexer._native`, so later imports get it.
Without it, the installed module is imported. Fresh interpreters matter for behaviour that
depends on process-wide state (settings records, encoders loaded on first use).
"""
import importlib
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import textwrap

_HERE = os.path.dirname(os.path.abspath(__file__))


def load_native():
    """Returns tavik_indexer._native, loaded from TAVIK_NATIVE_SO when that is set."""
    so = os.environ.get("TAVIK_NATIVE_SO")
    if not so:
        return importlib.import_module("tavik_indexer._native")
    if "tavik_indexer._native" in sys.modules:
        return sys.modules["tavik_indexer._native"]
    # Absolute, so that fresh interpreters started from another working folder load it too.
    so = os.environ["TAVIK_NATIVE_SO"] = os.path.abspath(so)
    try:
        import tavik_indexer
    except ImportError:  # not installed: the build folder holds the package too
        sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(so))))
        import tavik_indexer
    loader = importlib.machinery.ExtensionFileLoader("tavik_indexer._native", so)
    spec = importlib.util.spec_from_file_location("tavik_indexer._native", so, loader=loader)
    module = importlib.util.module_from_spec(spec)
    sys.modules["tavik_indexer._native"] = module
    spec.loader.exec_module(module)
    tavik_indexer._native = module
    return module


# Run first in every fresh interpreter, so it imports the same module as the tests.
_PRELUDE = f"import sys; sys.path.insert(0, {_HERE!r}); from native_loader import load_native; load_native()\n"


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


def exited_pid() -> int:
    """The pid of a fresh interpreter that has already exited and been reaped: no process has it
    (until the system hands it out again)."""
    return int(run_fresh("import os; print(os.getpid())").stdout)
