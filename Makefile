# make test       set up everything on a fresh machine, build, run GoogleTest and pytest
# make test-asan  the same suites against an AddressSanitizer + UBSan build
# make bench      side-by-side benchmarks against the reference libraries
# make demo       one realistic request end to end on the bundled example (examples/)
SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c

DEB_PACKAGES := build-essential libpcre2-dev libstemmer-dev libgtest-dev
VENV := .venv
PY := $(VENV)/bin/python
PY312 := $(firstword $(wildcard $(HOME)/.pyenv/versions/3.12*/bin/python3.12))
PY313 := $(firstword $(wildcard $(HOME)/.pyenv/versions/3.13*/bin/python3.13))
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
JOBS := $(shell nproc)

.PHONY: test test-asan bench demo deps venv build ctest pytest abi3-check asan-build

test: build ctest pytest abi3-check

deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  $(SUDO) apt-get update -qq; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

$(PY):
	@py="$(PY312)"; \
	if [ -z "$$py" ]; then \
	  for c in python3.14 python3.13 python3.12 python3; do \
	    if command -v $$c >/dev/null && $$c -c 'import sys; sys.exit(sys.version_info < (3, 12))'; then py=$$(command -v $$c); break; fi; \
	  done; \
	fi; \
	if [ -z "$$py" ]; then echo "error: no Python >= 3.12 found (looked in ~/.pyenv/versions and on PATH)" >&2; exit 1; fi; \
	echo "creating $(VENV) with $$py"; \
	$$py -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip "scikit-build-core>=0.10" "cmake>=3.26" ninja

venv: deps $(PY)

build: venv
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -q --no-build-isolation -e '.[test]' \
	  -Ccmake.define.TAVIK_TESTS=ON

ctest:
	$(VENV)/bin/ctest --test-dir build/release --output-on-failure -j $(JOBS)

pytest:
	$(PY) -m pytest -q

# The abi3 promise: the very file built for 3.12 imports under 3.12 and under 3.13 (base
# interpreters, which know nothing of the venv's editable install).
ABI3_CHECK = import sys; sys.path.insert(0, 'build/release/pkg'); import tavik_indexer._native as m; \
  assert m.__file__.endswith('build/release/pkg/tavik_indexer/_native.abi3.so'), m.__file__; \
  print('abi3 import under', sys.version.split()[0], 'ok:', m.get_version())
abi3-check:
	@for py in $(PY312) $(PY313); do $$py -I -c "$(ABI3_CHECK)"; done
	@[ -n "$(PY313)" ] || echo "no Python 3.13 here; abi3 import checked under 3.12 only"

asan-build: venv
	$(VENV)/bin/cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVIK_SANITIZE=ON -DTAVIK_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja)
	$(VENV)/bin/cmake --build build/asan -j $(JOBS)

test-asan: build asan-build
	ASAN_OPTIONS=detect_leaks=0 $(VENV)/bin/ctest --test-dir build/asan --output-on-failure -j $(JOBS)
	LD_PRELOAD=$$(gcc -print-file-name=libasan.so):$$(gcc -print-file-name=libubsan.so) \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  TAVIK_NATIVE_SO=$$(ls build/asan/pkg/tavik_indexer/_native*.so) \
	  $(PY) -m pytest -q -p no:cacheprovider

bench: build
	@for b in bench/bench_*.py; do echo "== $$b"; $(PY) $$b; done

demo: build
	@$(PY) examples/demo.py
