#!/usr/bin/env bash
# The tour's chart step on the virtual display that the run script starts: with the program
# running at red 50 over a linear desktop ramp, the chart must decode at its size and its red curve
# must cross the middle of the plot at about three quarters of the full height.
# Usage: ramp_chart_test.sh BUILD_DIR SOURCE_DIR; needs root for Xorg with the dummy driver.
set -euo pipefail
build=$1 source=$2
VARNOK_BUILD=$build
source "$source/scripts/common.sh"

# Xvfb, the one server a user without root gets, keeps no gamma ramp (every entry reads 0).
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: Xorg with the dummy driver needs root"
    exit 77
fi
work=$(mktemp -d)
start_virtual_display >/dev/null
varnok_pid=
trap 'kill $varnok_pid "$VARNOK_X_PID" 2>/dev/null; rm -rf "$work"' EXIT

# Linear whatever the server started with, so that red 50 has one known curve.
output=$(xrandr | awk '$2 == "connected" { print $1; exit }')
xrandr --output "$output" --gamma 1:1:1
"$build/tools/crtc_ramp" >"$work/desktop.dat"

"$build/varnok" &
varnok_pid=$!
for _ in $(seq 100); do
    xdotool search --name '^Varnok$' >/dev/null 2>&1 && xrandr | head -n1 | grep -q 'current 640 x 480' && break
    sleep 0.1
done
xdotool key --delay 5 --repeat 50 Insert
# The program sets each step's ramp on its next pass; red 50 puts entry 0 halfway up.
red_zero() { "$build/tools/crtc_ramp" | awk '$1 == "0" { print $2 }'; }
for _ in $(seq 50); do
    level=$(red_zero)
    [ "$level" -ge 32700 ] && [ "$level" -le 32800 ] && break
    sleep 0.1
done
[ "$level" -ge 32700 ] && [ "$level" -le 32800 ] || { echo "red entry 0 is $level, not red 50's 32767" >&2; exit 1; }

"$source/tools/ramp_chart" "$build" "$work/desktop.dat" "$work/chart.png" "red 50, green 0, blue 0"
xdotool mousemove 320 240 click 1
wait "$varnok_pid"
varnok_pid=
# The chart is as large as the tour's screenshots.
"$build/tests/tour/check_ramp_chart" "$work/chart.png" 640 480 0.73 0.77
