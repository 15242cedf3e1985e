#!/usr/bin/env bash
# Prints the path of a working CPython of the version given (find_python.sh 3.12), or nothing.
# Looks where users keep interpreters, in this order: pythonX.Y on PATH, pyenv's versions (under
# PYENV_ROOT, the root of pyenv's shims on PATH, then ~/.pyenv), then the interpreters uv knows
# of (when uv is on PATH). Each
# candidate is run once: a pyenv shim whose version is not installed, a broken link or a
# free-threaded build (which cannot load an abi3 module) is passed over.
set -uo pipefail
want=${1:?usage: find_python.sh X.Y}

# The interpreter's own path (a pyenv shim resolves to the real one) when it is version $want.
probe() {
  "$1" -I -c "import sys, sysconfig
ok = '%d.%d' % sys.version_info[:2] == '$want' and not sysconfig.get_config_var('Py_GIL_DISABLED')
print(sys.executable or '$1') if ok else sys.exit(1)" 2>/dev/null </dev/null
}

candidates() {
  type -ap "python$want" 2>/dev/null
  local root dir shim_roots=()
  # A shim answers only for the versions pyenv has selected; its root has all of them.
  local IFS=:
  for dir in $PATH; do
    [ "${dir##*/}" = shims ] && [ -d "${dir%/*}/versions" ] && shim_roots+=("${dir%/*}")
  done
  unset IFS
  for root in "${PYENV_ROOT:-}" "${shim_roots[@]}" "${HOME:-}/.pyenv"; do
    [ -n "$root" ] && [ -d "$root/versions" ] || continue
    # Newest patch release first (3.12.10 before 3.12.9).
    ls -d "$root/versions/$want".*/ 2>/dev/null | sort -rV | sed "s|/*$|/bin/python$want|"
  done
  # --system: never a virtual environment (uv would offer the project's own .venv first).
  if command -v uv >/dev/null 2>&1; then uv python find --system "$want" 2>/dev/null </dev/null; fi
}

while IFS= read -r py; do
  [ -n "$py" ] && [ -x "$py" ] && probe "$py" && exit 0
done < <(candidates)
exit 0
