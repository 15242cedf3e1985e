"""Package shell that makes the native module importable as tavik_indexer._native."""
