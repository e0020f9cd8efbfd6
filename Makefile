# The README's commands. `make demo` and `make test` set up a fresh machine
# first (scripts/setup.sh), then build incrementally.
PYTHON ?= python3
JOBS ?= $(shell nproc)
PY_BUILD := build/py
DEV_BUILD := build/dev
ASAN_BUILD := build/asan
BENCH_BUILD := build/bench

export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: setup install test demo cpp cpp-test sanitize bench clean

setup:
	@./scripts/setup.sh

# One CMake build serves both the installed package and the C++ suites.
install: setup
	$(PYTHON) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
	  -Cbuild-dir=$(PY_BUILD) -Ccmake.define.TOLVAN_BUILD_TESTS=ON .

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

sanitize: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVAN_BUILD_PYTHON=OFF -DTOLVAN_SANITIZE=ON
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

bench: install
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAN_BUILD_PYTHON=OFF \
	  -DTOLVAN_BUILD_TESTS=OFF -DTOLVAN_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD)
	@set -e; for b in $(BENCH_BUILD)/bench/bench_*; do echo "== $$b"; $$b; done
	@set -e; for f in bench/*.py; do [ -e "$$f" ] || continue; echo "== $$f"; $(PYTHON) $$f; done

clean:
	rm -rf build
