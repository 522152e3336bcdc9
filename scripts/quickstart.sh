#!/usr/bin/env bash
# Sets everything up, then bins a real dataset and prints the bins.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python examples/quickstart.py
