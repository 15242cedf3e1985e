"""The files of a skill entry folder, for tests that compare an entry before and after."""
import os


def entry_files(entry_dir):
    """{path relative to the entry folder: bytes} of every file below it."""
    out = {}
    for folder, _, names in os.walk(entry_dir):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                out[os.path.relpath(os.path.join(folder, name), entry_dir)] = f.read()
    return out
