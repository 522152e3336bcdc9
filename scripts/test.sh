#!/usr/bin/env bash
# Sets everything up, then runs every test: the C++ tests (plain, then under AddressSanitizer and
# UndefinedBehaviorSanitizer) through ctest, and the Python tests through pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}

bash scripts/setup.sh
# The build tools (cmake, ninja) and pytest come from the project environment.
export PATH="$PWD/.venv/bin:$PATH"

for variant in release sanitize; do
  dir=build/cpp-$variant
  flags=(-DBINORA_BUILD_TESTS=ON -DBINORA_BUILD_PYTHON=OFF)
  if [ "$variant" = sanitize ]; then
    flags+=(-DBINORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  else
    flags+=(-DCMAKE_BUILD_TYPE=Release)
  fi
  echo "== C++ tests ($variant)"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS" >/dev/null
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure
done

echo "== Python tests"
.venv/bin/python -m pytest -q tests/python
