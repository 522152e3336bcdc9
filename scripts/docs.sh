#!/usr/bin/env bash
# Builds the documentation site into build/docs/html with Sphinx (numpydoc, sphinx-gallery,
# pydata-sphinx-theme), every warning an error. The gallery runs each script of examples/.
#
#   scripts/docs.sh [--screenshots]
#
# --screenshots then opens pages of the site in headless Chromium (installing Debian's chromium
# when missing), saves a screenshot of each to build/docs/screenshots, and checks that each
# page's rendered document holds its key sections.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=build/docs
log=$out/sphinx.log
mkdir -p "$out"
echo "docs: building $out/html"
# Run from docs/ so that the repository's binora/ folder never shadows the installed package.
(cd docs && MPLBACKEND=Agg ../.venv/bin/python -m sphinx -W --keep-going -q -b html \
  -d "../$out/doctrees" . "../$out/html") >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

[ "${1:-}" = "--screenshots" ] || exit 0
if ! command -v chromium >/dev/null 2>&1; then
  echo "docs: installing Debian's chromium"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q chromium >/dev/null
fi
shots=$out/screenshots
mkdir -p "$shots"
# Per page: the sections its rendered document must hold, separated by "|".
pages=(
  "index|binora|Installing|User guide|API reference"
  "user_guide|How a column is binned|The WoE convention|Missing values and special values|Constraints|Dask"
  "api|API reference|TreeBinner|binning_table|The low-level module|UnivariateClassificationDiscretizer|getInSampleDiscretizations"
  "gallery/quickstart|Quickstart: binning German credit data|Fit and summarise|quickstart_duration_in_month.png"
  "benchmarks|Benchmarks|optbinning|scikit-learn"
)
chrome=(chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1280,1800)
failed=0
for entry in "${pages[@]}"; do
  IFS='|' read -r page sections <<<"$entry"
  url="file://$PWD/$out/html/$page.html"
  "${chrome[@]}" --screenshot="$shots/${page//\//_}.png" "$url" >/dev/null 2>&1
  dom=$("${chrome[@]}" --dump-dom "$url" 2>/dev/null)
  IFS='|' read -ra wanted <<<"$sections"
  for section in "${wanted[@]}"; do
    if ! grep -qF "$section" <<<"$dom"; then
      echo "docs: $page.html lacks '$section'" >&2
      failed=1
    fi
  done
  echo "docs: $shots/${page//\//_}.png"
done
exit $failed
