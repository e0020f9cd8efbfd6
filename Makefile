# The README's commands. `make demo` and `make test` set up a fresh machine
# first (scripts/setup.sh), then build incrementally.

# The interpreter every recipe uses. An active virtual environment, or a
# PYTHON=... given, is used as it is; otherwise the project's own .venv (made
# by scripts/setup.sh), since a distribution's Python refuses pip installs
# (PEP 668). Its tools (cmake, ctest, ninja, pytest) then come first on PATH.
TOLVAN_VENV :=
ifeq ($(origin PYTHON),undefined)
  ifdef VIRTUAL_ENV
    PYTHON := $(VIRTUAL_ENV)/bin/python
  else
    TOLVAN_VENV := $(CURDIR)/.venv
    PYTHON := $(TOLVAN_VENV)/bin/python
    export PATH := $(TOLVAN_VENV)/bin:$(PATH)
  endif
endif
export PYTHON TOLVAN_VENV
JOBS ?= $(shell nproc)
PY_BUILD := build/py
DEV_BUILD := build/dev
SANITIZE_BUILD := build/sanitize
BENCH_BUILD := build/bench
WHEEL_BUILD := build/wheel
WHEEL_DIR := build/dist
# The second compiler (scripts/setup.sh installs it): the sanitizer build and
# the libFuzzer targets.
CLANG_CC := clang-19
CLANG_CXX := clang++-19
# Source lines in sanitizer reports.
export ASAN_SYMBOLIZER_PATH := /usr/lib/llvm-19/bin/llvm-symbolizer
FUZZ_SECONDS ?= 60
FUZZ_WORK := build/fuzz-work

export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: setup install test demo cpp cpp-test sanitize-configure sanitize fuzz bench wheel wheel-check clean

setup:
	@./scripts/setup.sh

# One CMake build serves both the installed package and the C++ suites.
# --config-settings, not -C: Debian 12's own pip (23.0) has only the long form.
install: setup
	$(PYTHON) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
	  --config-settings=build-dir=$(PY_BUILD) --config-settings=cmake.define.TOLVAN_BUILD_TESTS=ON .

test: install
	ctest --test-dir $(PY_BUILD) --output-on-failure -j$(JOBS)
	$(PYTHON) -m pytest -q python/tests

demo: install
	@set -e; for f in examples/*.py; do echo "== $$f"; $(PYTHON) $$f; done

# C++ only, for quick iteration without the Python package.
cpp:
	cmake -S . -B $(DEV_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVAN_BUILD_PYTHON=OFF
	cmake --build $(DEV_BUILD)

cpp-test: cpp
	ctest --test-dir $(DEV_BUILD) --output-on-failure -j$(JOBS)

sanitize-configure: setup
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVAN_BUILD_PYTHON=OFF \
	  -DCMAKE_C_COMPILER=$(CLANG_CC) -DCMAKE_CXX_COMPILER=$(CLANG_CXX) -DTOLVAN_SANITIZE=ON -DTOLVAN_FUZZ=ON

# The C++ suites built with clang under ASan and UBSan, then every fuzz target
# over its checked-in corpus (no new fuzzing).
sanitize: sanitize-configure
	cmake --build $(SANITIZE_BUILD)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j$(JOBS)

# New fuzzing: each target for FUZZ_SECONDS, starting from its checked-in
# corpus. What it learns and any crashing input stay under $(FUZZ_WORK).
fuzz: sanitize-configure
	cmake --build $(SANITIZE_BUILD) --target fuzz_targets
	@set -e; for source in fuzz/*.cpp; do \
	  name=$$(basename $$source .cpp); \
	  mkdir -p $(FUZZ_WORK)/corpus/$$name $(FUZZ_WORK)/crashes; \
	  echo "== fuzz_$$name for $(FUZZ_SECONDS) s"; \
	  $(SANITIZE_BUILD)/fuzz/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=$(FUZZ_WORK)/crashes/$$name- $(FUZZ_WORK)/corpus/$$name fuzz/corpus/$$name; \
	done

bench: install
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAN_BUILD_PYTHON=OFF \
	  -DTOLVAN_BUILD_TESTS=OFF -DTOLVAN_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD)
	@set -e; for b in $(BENCH_BUILD)/bench/bench_*; do echo "== $$b"; $$b; done
	@set -e; for f in bench/*.py; do [ -e "$$f" ] || continue; echo "== $$f"; $(PYTHON) $$f; done

# The abi3 wheel, repaired by auditwheel: the shared libraries it needs that a
# manylinux system does not promise are copied into it, and its tag names the
# glibc baseline it was built against.
wheel: setup
	rm -rf $(WHEEL_DIR)
	$(PYTHON) -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps \
	  -w $(WHEEL_DIR)/raw --config-settings=build-dir=$(WHEEL_BUILD) --config-settings=cmake.define.TOLVAN_FMT_HEADER_ONLY=ON .
	PATH="$$($(PYTHON) -c 'import sysconfig; print(sysconfig.get_path("scripts"))'):$$PATH" \
	  $(PYTHON) -m auditwheel repair -w $(WHEEL_DIR) $(WHEEL_DIR)/raw/*.whl
	@ls $(WHEEL_DIR)/*.whl

# Installs the repaired wheel into fresh virtual environments of the oldest
# and newest Python here and runs a paper session from it.
wheel-check: wheel
	$(PYTHON) scripts/check_wheel.py $(WHEEL_DIR)/*manylinux*.whl

clean:
	rm -rf build
