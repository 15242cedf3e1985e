"""A limit on address space set after import leaves the process room to map memory.

Servers and forked workers often cap their own address space once started; the module must
not have taken that space up front, or every later mapping of the whole process fails.
"""
import os

import pytest

from native_loader import run_fresh

pytestmark = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer runtime reserves terabytes of address space of its own",
)

# Large enough to need a fresh mapping of its own, beyond any free space the heap holds.
_ALLOCATE = """
bytearray(100 << 20)
assert m.count_tokens_batch(["a limit on address space"] * 1000)[0] > 0
"""


@pytest.mark.parametrize("gib", [8, 16, 32])
def test_a_limit_set_after_import_leaves_room_to_allocate(gib):
    run_fresh(
        "import resource\n"
        "import tavik_indexer._native as m\n"
        'm.count_tokens("warm up")\n'
        f"resource.setrlimit(resource.RLIMIT_AS, ({gib} << 30, {gib} << 30))\n" + _ALLOCATE
    )


def test_a_forked_worker_that_limits_itself_can_allocate():
    run_fresh(
        """
        import os, resource, traceback
        import tavik_indexer._native as m
        m.count_tokens("warm up")
        pid = os.fork()
        if pid == 0:
            try:
                resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
                exec(ALLOCATE, {"m": m})
            except BaseException:
                traceback.print_exc()
                os._exit(1)
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0, "the worker could not allocate"
        """.replace("ALLOCATE", repr(_ALLOCATE))
    )
