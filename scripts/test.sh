#!/usr/bin/env bash
# Sets everything up, then runs every test: the C++ tests (plain, then under AddressSanitizer and
# UndefinedBehaviorSanitizer) through ctest, the Python tests through pytest (under CPython 3.12,
# then binora's under 3.13 from a build folder of its own), the documentation site's build, the
# 3.12 wheel built as `pip install .` builds it and installed where no compiler runs, and every
# fuzz target for a bounded time (FUZZ_SECONDS each, about two minutes in all).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}

# The optional extras are tested too.
BINORA_EXTRAS=${BINORA_EXTRAS:-dask,spark} bash scripts/setup.sh
# The build tools (cmake, ninja) and pytest come from the project environment.
export PATH="$PWD/.venv/bin:$PATH"

echo "== C++ formatting"
git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' | xargs clang-format --dry-run --Werror

for variant in release sanitize; do
  dir=build/cpp-$variant
  # Warnings are errors here; the release build compiles both Python modules' sources as well.
  flags=(-DBINORA_BUILD_TESTS=ON -DBINORA_WERROR=ON)
  if [ "$variant" = sanitize ]; then
    flags+=(-DBINORA_BUILD_PYTHON=OFF -DBINORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  else
    flags+=(-DCMAKE_BUILD_TYPE=Release -DBINORA_BUILD_PYTHON=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python"
      -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)")
  fi
  echo "== C++ tests ($variant)"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS" >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure
done

echo "== Python tests"
# Spark's Python workers run the project's interpreter (tests/python/spark starts one session).
export PYSPARK_PYTHON="$PWD/.venv/bin/python"
.venv/bin/python -m pytest -q tests/python

echo "== Documentation site"
bash scripts/docs.sh

# Under 3.13 the package has no Binora, and the test modules that import it are left out.
echo "== Python tests under CPython 3.13"
BINORA_PYTHON=3.13 BINORA_EXTRAS=${BINORA_EXTRAS:-dask} bash scripts/setup.sh
.venv-3.13/bin/python -m pytest -q -p no:cacheprovider tests/python

echo "== Wheel of CPython 3.12, installed without a compiler"
bash scripts/wheel.sh 3.12
bash scripts/test_wheel.sh

echo "== Fuzzing"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-24}"
