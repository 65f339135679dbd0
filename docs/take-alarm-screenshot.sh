#!/usr/bin/env bash
# Redraws the README's picture of an alarm: the demo's main window, the desktop notification
# of its first alarm and the tray icon, on a virtual display with a session bus of its own, a
# notification daemon (dunst) and a tray (trayer).
#
#   docs/take-alarm-screenshot.sh [BUILD_DIR]      (default: build; lumacor is built there first)
#
# Needs xvfb, xauth, x11-utils, imagemagick, dbus-daemon, dunst and trayer, and a CJK font
# (fonts-wqy-microhei). The demo raises an alarm now and then; this waits up to two minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${LUMACOR_SCREENSHOT_DISPLAY:-}" ]; then
  for tool in xvfb-run xwininfo import dbus-daemon dunst trayer; do
    command -v "$tool" >/dev/null || { echo "take-alarm-screenshot: $tool is missing" >&2; exit 1; }
  done
  build_dir=${1:-build}
  [ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" --target lumacor >/dev/null
  LUMACOR_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x720x24" "$0" "$build_dir"
fi

build_dir=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work
xsetroot -solid '#3a5a7a' 2>/dev/null || true

dbus-daemon --session --nofork --print-address --address="unix:path=$work/bus" >"$work/address" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/address" ] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/address")
export DBUS_SESSION_BUS_ADDRESS

cat >"$work/dunstrc" <<'CONF'
[global]
    font = WenQuanYi Micro Hei 11
    origin = top-right
    offset = 10x50
    width = 360
    frame_width = 2
    markup = no
    format = "<b>%s</b>\n%b"
[urgency_critical]
    background = "#fff4f4"
    foreground = "#202020"
    frame_color = "#d32f2f"
    timeout = 0
CONF
dunst -config "$work/dunstrc" 2>/dev/null &
pids+=($!)
trayer --edge top --align right --widthtype request --height 32 --transparent false \
  --tint 0xdddddd 2>/dev/null &
pids+=($!)
sleep 1

"$build_dir/bin/lumacor" --demo --mute &
pids+=($!)
# dunst keeps a one-pixel-high window until it shows a notification.
for _ in $(seq 120); do
  if xwininfo -root -tree | grep '"Dunst"' | grep -vq 'x1+'; then
    sleep 1
    import -window root docs/alarms.png
    echo "docs/alarms.png: $(identify -format '%wx%h' docs/alarms.png)"
    exit 0
  fi
  sleep 1
done
echo "take-alarm-screenshot: no alarm within two minutes" >&2
exit 1
