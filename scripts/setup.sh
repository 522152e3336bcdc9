#!/usr/bin/env bash
# Installs everything Binora needs on a fresh Debian machine: the Debian packages, a virtual
# environment .venv at the repository root made from CPython 3.12, the Python packages in it, and
# the project itself. Idempotent: it prints one line per step it has to take and stays quiet when
# nothing needs doing; on failure it prints the step's log.
# The system python3 gets nothing installed. Set BINORA_EXTRAS (e.g. "dask" or "dask,spark") to add
# extras ("spark" brings Java as well); later runs without it keep them.
# BINORA_PYTHON=3.11 or 3.13 makes .venv-3.11 or .venv-3.13 instead, with binora built for that
# Python and what its tests need (requirements-test.txt); .venv always stays on 3.12.
set -euo pipefail
cd "$(dirname "$0")/.."

VERSION=${BINORA_PYTHON:-3.12}
if [ "$VERSION" = 3.12 ]; then
  VENV=.venv
  REQUIREMENTS=requirements-dev.txt
else
  VENV=.venv-$VERSION
  REQUIREMENTS=requirements-test.txt
fi
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
step() { echo "setup: $*"; }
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
  step "installing Debian packages ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  run $SUDO apt-get update -q
  run env DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

source scripts/find_python.sh
if ! is_python_version "$VERSION" "$VENV/bin/python"; then
  if ! python=$(find_python "$VERSION"); then
    echo "setup: CPython $VERSION is required; install it (e.g. 'pyenv install $VERSION' or Debian's python$VERSION with python$VERSION-venv) and run this again." >&2
    exit 1
  fi
  step "creating $VENV from $python"
  rm -rf "$VENV"
  run "$python" -m venv "$VENV"
fi
PYTHON=$VENV/bin/python

# A step is done again only when what it depends on changed: each keeps the checksum of its inputs
# in the environment.
checksum() { sha256sum "$@" | sha256sum | cut -d' ' -f1; }
is_current() { [ -f "$VENV/.binora-$1" ] && [ "$(cat "$VENV/.binora-$1")" = "$2" ]; }

# Python packages: build tools, the runtime dependencies, and what the tests and benchmarks use.
wanted=$(checksum requirements-*.txt)
if ! is_current requirements "$wanted"; then
  step "installing the Python packages of $REQUIREMENTS into $VENV"
  run "$PYTHON" -m pip install -q --disable-pip-version-check -r "$REQUIREMENTS"
  echo "$wanted" >"$VENV/.binora-requirements"
fi

# Build and install the project into the environment. The build folder (one per Python, see
# pyproject.toml) persists between runs, so only what changed is compiled again.
extras=${BINORA_EXTRAS:-}
[ -z "$extras" ] && [ -f "$VENV/.binora-extras" ] && extras=$(cat "$VENV/.binora-extras")
target=.
[ -n "$extras" ] && target=".[$extras]"

# The spark extra: Spark runs on Java, from Debian.
if [[ ",$extras," == *",spark,"* ]] && \
    ! dpkg-query -W -f='${Status}' openjdk-17-jre-headless 2>/dev/null | grep -q "install ok installed"; then
  step "installing Java for Spark (openjdk-17-jre-headless)"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  run $SUDO apt-get update -q
  run env DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q openjdk-17-jre-headless
fi
mapfile -d '' sources < <(find binora src CMakeLists.txt pyproject.toml -type f \
  -not -name '*.pyc' -print0 | sort -z)
wanted="$target $(checksum "${sources[@]}")"
if ! is_current build "$wanted" || ! (cd / && "$OLDPWD/$PYTHON" -c 'import binora._engine') >/dev/null 2>&1; then
  step "building and installing binora into $VENV (the first build takes a few minutes)"
  run "$PYTHON" -m pip install -q --disable-pip-version-check --no-build-isolation "$target"
  echo "$wanted" >"$VENV/.binora-build"
  echo "$extras" >"$VENV/.binora-extras"
fi
