#!/usr/bin/env bash
# Installs everything Binora needs on a fresh Debian machine: the Debian packages, a virtual
# environment .venv at the repository root made from CPython 3.12, the Python packages in it, and
# the project itself. Idempotent and quiet on success; on failure it prints the log.
# The system python3 gets nothing installed. Set BINORA_EXTRAS (e.g. "dask" or "dask,spark") to add
# extras; "spark" brings Java as well.
set -euo pipefail
cd "$(dirname "$0")/.."

VENV=.venv
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
run() {
  if ! "$@" >>"$LOG" 2>&1; then
    echo "setup failed: $*" >&2
    cat "$LOG" >&2
    exit 1
  fi
}

# Debian packages: a C++20 compiler, Armadillo's headers, GoogleTest, ninja, clang-format.
missing=()
for pkg in g++ libarmadillo-dev libgtest-dev ninja-build clang-format; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  run $SUDO apt-get update -q
  run env DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

# The spark extra: Spark runs on Java, from Debian.
if [[ ",${BINORA_EXTRAS:-}," == *",spark,"* ]] && \
    ! dpkg-query -W -f='${Status}' openjdk-17-jre-headless 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  run $SUDO apt-get update -q
  run env DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q openjdk-17-jre-headless
fi

# An interpreter counts only if it runs and reports 3.12: pyenv's shims exist on the PATH even
# when they refuse to run.
is_python312() {
  [ -n "$1" ] && "$@" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' >/dev/null 2>&1
}
find_python312() {
  if is_python312 python3.12; then
    command -v python3.12
    return
  fi
  if command -v pyenv >/dev/null 2>&1; then
    local version prefix
    version=$(pyenv latest 3.12 2>/dev/null || true)
    [ -n "$version" ] || return 1
    prefix=$(pyenv prefix "$version" 2>/dev/null || true)
    if is_python312 "$prefix/bin/python3.12"; then
      echo "$prefix/bin/python3.12"
      return
    fi
    if PYENV_VERSION=$version is_python312 python3.12; then
      # The shim runs only with the version selected; resolve it to the real interpreter.
      PYENV_VERSION=$version python3.12 -c 'import sys; print(sys.executable)'
      return
    fi
  fi
  return 1
}

if ! is_python312 "$VENV/bin/python"; then
  if ! python312=$(find_python312); then
    echo "setup: CPython 3.12 is required; install it (e.g. 'pyenv install 3.12' or Debian's python3.12 with python3.12-venv) and run this again." >&2
    exit 1
  fi
  rm -rf "$VENV"
  run "$python312" -m venv "$VENV"
fi
PYTHON=$VENV/bin/python

# Python packages: build tools, the runtime dependencies, and what the tests and benchmarks use.
run "$PYTHON" -m pip install -q --disable-pip-version-check -r requirements-dev.txt

# Build and install the project into the environment; the build folder persists between runs, so
# an unchanged tree is not compiled again.
target=.
[ -n "${BINORA_EXTRAS:-}" ] && target=".[${BINORA_EXTRAS}]"
run "$PYTHON" -m pip install -q --disable-pip-version-check --no-build-isolation "$target"
