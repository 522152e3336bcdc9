#!/usr/bin/env bash
# Installs everything Binora needs on a fresh Debian machine, then builds and installs the
# module into the current python3. Idempotent and quiet on success; on failure it prints the log.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
run() {
  if ! "$@" >>"$LOG" 2>&1; then
    echo "setup failed: $*" >&2
    cat "$LOG" >&2
    exit 1
  fi
}

# Debian packages: a C++20 compiler, Armadillo's headers, GoogleTest.
missing=()
for pkg in g++ libarmadillo-dev libgtest-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  run $SUDO apt-get update -q
  run env DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

# Python packages: build tools, the runtime dependency, and what the tests and benchmarks use.
run "$PYTHON" -m pip install -q --disable-pip-version-check -r requirements-dev.txt

# Build and install the module against this interpreter.
run "$PYTHON" -m pip install -q --disable-pip-version-check --no-build-isolation .
