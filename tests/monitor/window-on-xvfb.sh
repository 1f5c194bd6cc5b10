#!/bin/sh
# Runs a monitor program on a 1024 x 768 X server with a window manager and checks its window
# from outside: the title as the window manager reads it, where the frame is first placed, and
# the red link indicator found in a screenshot.
# Usage: window-on-xvfb.sh PROGRAM SCREENSHOT
# SCREENSHOT receives the window with its frame.
set -eu

if [ "${1:-}" != --inside ]; then
  for tool in xvfb-run xauth openbox xdotool xprop xwininfo import convert; do
    command -v "$tool" >/dev/null || {
      echo "missing $tool: install xvfb xauth openbox xdotool x11-utils imagemagick" >&2
      exit 1
    }
  done
  exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" --inside "$@"
fi
program=$2
screenshot=$3
title=$(basename "$program")
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Prints the ids of the mapped windows whose name is exactly $1.
visible() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true
}

openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

"$program" &
pid=$!

# A port that cannot be opened shows the error box before the window: it is answered with
# Return, and the window must not be visible while it is open.
window=
for _ in $(seq 100); do
  box=$(visible "$title" | head -n 1)
  if [ -n "$box" ]; then
    [ -z "$(visible 'ОРБИ-7 E1')" ] || fail "window visible behind the error box"
    echo "error box: $(xprop -id "$box" _NET_WM_NAME)"
    xdotool windowfocus --sync "$box" key Return
  fi
  window=$(visible 'ОРБИ-7 E1' | head -n 1)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { fail "no window titled ОРБИ-7 E1"; kill "$pid"; exit 1; }
sleep 0.5

name=$(xprop -id "$window" _NET_WM_NAME)
[ "$name" = '_NET_WM_NAME(UTF8_STRING) = "ОРБИ-7 E1"' ] || fail "title: $name"

info=$(xwininfo -id "$window")
field() { echo "$info" | sed -n "s/^ *$1: *//p"; }
left=$(field 'Absolute upper-left X')
top=$(field 'Absolute upper-left Y')
frameLeft=$((left - $(field 'Relative upper-left X')))
frameTop=$((top - $(field 'Relative upper-left Y')))
size="$(field Width)x$(field Height)"
echo "frame at ($frameLeft, $frameTop), client at ($left, $top), client size $size"
[ "$frameLeft,$frameTop" = "199,210" ] || fail "frame at ($frameLeft, $frameTop), not (199, 210)"
[ "$size" = 617x313 ] || fail "client area $size, not 617x313"

import -window root "$screenshot"
red() {
  convert "$screenshot" -crop "$1" +repage txt:- | grep -ci '#FF0000' || true
}
# All of the 145 x 17 rectangle is red, and none of the pixels around it.
inside=$(red "145x17+$((left + 464))+$((top + 8))")
around=$(red "147x19+$((left + 463))+$((top + 7))")
echo "indicator: $inside red pixels inside, $((around - inside)) around"
[ "$inside" -eq 2465 ] || fail "indicator not red all over: $inside of 2465 pixels"
[ "$around" -eq "$inside" ] || fail "red reaches beyond the 145 x 17 indicator"

# What is kept is the window with its frame, as a user sees it.
extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= *//; s/,/ /g')
set -- $extents
frameSize="$(($(field Width) + $1 + $2))x$(($(field Height) + $3 + $4))"
convert "$screenshot" -crop "$frameSize+$frameLeft+$frameTop" +repage "$screenshot"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status after SIGTERM"
kill "$wm" 2>/dev/null || true

[ "$failures" -eq 0 ] && echo "window checked, screenshot in $screenshot"
exit "$failures"
