#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (installing Debian's clang and its
# libFuzzer runtime when missing) and runs each of them for a while.
#
#   scripts/fuzz.sh SECONDS [TARGET ...]
#
# SECONDS is the time per target; TARGETs are names like univariate_regression (default: all).
# Each target starts from its seed corpus in tests/fuzz/corpus/<target> and keeps what it finds
# in build/fuzz/corpus/<target>, so later runs go on from there. A target that breaks an
# invariant, trips a sanitizer, leaks or hangs stops with its input saved under
# build/fuzz/findings/; the script then fails. The last line per target gives its executions.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET ...]}
shift
JOBS=${JOBS:-2}

missing=()
for pkg in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}" >/dev/null
fi

[ -d .venv/bin ] && export PATH="$PWD/.venv/bin:$PATH"
dir=${FUZZ_BUILD_DIR:-build/fuzz}
CXX=clang++ cmake -S . -B "$dir" -G Ninja -DBINORA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$JOBS" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

failed=0
mkdir -p "$dir/findings"
for target in "${targets[@]}"; do
  corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  log="$dir/fuzz_$target.log"
  # Inputs stay small (a few dozen rows), which keeps every execution cheap; an allocation the
  # size of the machine's memory counts as a finding.
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/fuzz_$target" -max_total_time="$seconds" -max_len=1024 -timeout=10 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/findings/$target-" \
      "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $target: $runs executions in ${seconds}s, no findings"
  else
    failed=1
    echo "fuzz $target: FINDING (see $log)" >&2
    grep -E 'invariant broken|unexpected exception|ERROR:|SUMMARY:|runtime error' "$log" | head -5 >&2
  fi
done
exit $failed
