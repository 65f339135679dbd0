#!/usr/bin/env bash
# Redraws the README's pictures of the trend window, the event log and the cell chart: records
# about six minutes of a run against the simulated unit (alarms on, silent for 25 s, the battery
# window of group 1 opened once), then opens the record with --view-history and saves the windows.
#
#   docs/take-record-screenshots.sh [BUILD_DIR]      (default: build; built there first)
#
# Needs xvfb, xauth, xdotool and imagemagick and a CJK font (fonts-wqy-microhei). The clicks
# are at the windows' positions at the default font on a 1400 x 900 screen.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${LUMACOR_SCREENSHOT_DISPLAY:-}" ]; then
  for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "take-record-screenshots: $tool is missing" >&2; exit 1; }
  done
  build_dir=${1:-build}
  [ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" --target lumacor lumacor-panel-sim >/dev/null
  LUMACOR_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1400x900x24" "$0" "$build_dir"
fi

bin=$1/bin
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work
sim=
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$sim" ] && kill -CONT "$sim" 2>/dev/null && kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
record=$work/history.sqlite

# The run: the unit answers, falls silent, answers again; group 1's cells are read once.
"$bin/lumacor-panel-sim" --seed 7 --alarms >"$work/sim.out" 2>/dev/null &
sim=$!
until [ -s "$work/sim.out" ]; do sleep 0.1; done
"$bin/lumacor" --port "$(head -n 1 "$work/sim.out")" --history "$record" &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^Lumacor$' | head -n 1)
xdotool windowmove "$main" 266 107
sleep 240
kill -STOP "$sim"
sleep 25
kill -CONT "$sim"
sleep 10
xdotool mousemove 986 551 click 1   # 第一组电池
sleep 6
xdotool key Escape
sleep 100
kill "$app"; wait "$app" || true
app=

# The record, viewed without a port. Titles are in the locale's encoding: find the windows by
# the program and compare their names.
LANG=zh_CN.UTF-8 "$bin/lumacor" --view-history "$record" &
app=$!
sleep 4
find_window() {
  for w in $(xdotool search --onlyvisible --pid "$app"); do
    [ "$(xdotool getwindowname "$w")" = "$1" ] && { echo "$w"; return; }
  done
}
trend=$(find_window 历史曲线)
log=$(find_window 事件记录)
xdotool windowmove "$log" 0 0
xdotool windowmove "$trend" 0 0
xdotool windowraise "$trend"
sleep 1
xdotool mousemove 50 21 click 1    # 10分钟
sleep 1
xdotool mousemove 61 231 click 1   # 一段 合母电压
sleep 1
xdotool mousemove 61 276 click 1   # 一段 控母电流
sleep 1
xdotool mousemove 640 300          # the cursor's read-out
sleep 1
import -window "$trend" docs/trend-window.png
xdotool mousemove 790 21 click 1   # 单体电压…
sleep 2
cells=$(find_window 单体电压)
xdotool windowmove "$cells" 0 0
xdotool windowraise "$cells"
sleep 1
import -window "$cells" docs/cell-chart.png
xdotool windowraise "$log"
sleep 1
import -window "$log" docs/event-log.png
for picture in docs/trend-window.png docs/cell-chart.png docs/event-log.png; do
  echo "$picture: $(identify -format '%wx%h' "$picture")"
done
