#!/usr/bin/env bash
# Redraws the README's picture of a daily report: the report test writes the report of its
# synthesised day (one panel, two silent hours, alarms and operations) with `lumacor --report
# day`; the first page is rendered with pdftoppm.
#
#   docs/take-report-picture.sh [BUILD_DIR]      (default: build; built there first)
#
# Needs poppler-utils and a CJK font (fonts-wqy-microhei).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target test_reports lumacor >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LUMACOR_KEEP_REPORTS=$work QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work \
  "$build_dir/tests/test_reports" dailyReportFromTheCommandLine >/dev/null
pdftoppm -r 80 -png -f 1 -l 1 -singlefile "$work/day.pdf" docs/daily-report
echo "docs/daily-report.png"
