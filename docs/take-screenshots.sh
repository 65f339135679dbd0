#!/usr/bin/env bash
# Redraws the README's pictures of the main window, at 100 % and at 200 % scale, on the built-in
# simulated panel under a virtual display.
#
#   docs/take-screenshots.sh [BUILD_DIR]      (default: build; lumacor is built there first)
#
# Needs xvfb, xauth, xdotool and imagemagick (apt-get install xvfb xauth xdotool imagemagick)
# and a CJK font (fonts-wqy-microhei), or the Chinese texts show as boxes.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${LUMACOR_SCREENSHOT_DISPLAY:-}" ]; then
  for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "take-screenshots: $tool is missing" >&2; exit 1; }
  done
  build_dir=${1:-build}
  [ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" --target lumacor >/dev/null
  LUMACOR_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1400x24" "$0" "$build_dir"
fi

build_dir=$1
runtime_dir=$(mktemp -d)
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR=$runtime_dir

# shoot SCALE FILE: starts the demo at that scale, waits for the first values, saves the window.
shoot() {
  QT_SCALE_FACTOR=$1 "$build_dir/bin/lumacor" --demo &
  local pid=$!
  local window
  window=$(xdotool search --sync --onlyvisible --name '^Lumacor$' | head -n 1)
  # Two polling seconds fill the measurement and the status fields; the rest lets them paint.
  sleep 4
  import -window "$window" "$2"
  kill "$pid"
  wait "$pid" || true
  echo "$2: $(identify -format '%wx%h' "$2")"
}

shoot 1 docs/main-window.png
shoot 2 docs/main-window-200.png
