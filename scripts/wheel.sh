#!/usr/bin/env bash
# Builds binora's wheels for CPython 3.11, 3.12 and 3.13 (or the versions given), each as
# `pip install .` builds it (isolated, with the build requirements of pyproject.toml), repairs
# them into manylinux wheels with auditwheel and patchelf, and prints their tags and sizes.
#
#   scripts/wheel.sh [VERSION ...]     e.g. scripts/wheel.sh 3.12
#
# The wheels land in dist/. Each Python keeps its build folder under build/wheelhouse/, so a
# second run compiles only what changed. Only the 3.12 wheel holds the low-level module Binora.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/find_python.sh

versions=("$@")
[ ${#versions[@]} -gt 0 ] || versions=(3.11 3.12 3.13)
bash scripts/setup.sh
raw=build/wheelhouse/raw
mkdir -p "$raw" dist

for version in "${versions[@]}"; do
  python=$(find_python "$version") || { echo "wheel: CPython $version not found" >&2; exit 1; }
  tag=cp${version/./}
  rm -f "$raw"/binora-*-"$tag"-*.whl dist/binora-*-"$tag"-*.whl
  echo "wheel: building for CPython $version"
  log=build/wheelhouse/$tag.log
  "$python" -m pip wheel --quiet --disable-pip-version-check --no-deps --wheel-dir "$raw" \
    --config-settings=build-dir="build/wheelhouse/{wheel_tag}" . >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  # The libraries are Debian's libstdc++ and the C runtime: the wheel is tagged with the oldest
  # glibc whose symbol versions it needs, and nothing is grafted into it.
  # auditwheel, and the patchelf it runs, come from .venv.
  PATH="$PWD/.venv/bin:$PATH" auditwheel repair --wheel-dir dist "$raw"/binora-*-"$tag"-*.whl >>"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
done

for version in "${versions[@]}"; do
  wheel=$(ls dist/binora-*-"cp${version/./}"-*.whl)
  printf '%s  %s KB\n' "$(basename "$wheel")" "$(( $(stat -c %s "$wheel") / 1024 ))"
done
