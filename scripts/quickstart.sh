#!/usr/bin/env bash
# Sets everything up, then bins a real dataset with binora.TreeBinner and prints the bins.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "quickstart: checking the set-up (a first run installs and compiles for a few minutes)"
bash scripts/setup.sh
echo "quickstart: running examples/quickstart.py"
.venv/bin/python examples/quickstart.py
