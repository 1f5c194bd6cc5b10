#!/bin/sh
# Uses a COM1 monitor as a person would, on a 1024 x 768 X server with a window manager, and
# checks what shows from outside: window names as the window manager reads them, placement, and
# screenshots.
#
#   real-window.sh missing-port PROGRAM REFERENCE_BOX WORKDIR
#     PROGRAM's port is missing: the error box, captioned with the application title, comes
#     before the main window and reads the same as REFERENCE_BOX's; after OK the main window
#     opens with the red indicator; Alt+F4 ends the program with exit code 0.
#   real-window.sh live PROGRAM UNIT LINK WORKDIR
#     UNIT (slotwatch-unit) answers at LINK, PROGRAM's port: the window is placed centred,
#     titled "ОРБИ-7 E1", its indicator turns lime; "АТС" relabels the channels and leaves the
#     cells alone; Alt+F4 ends the program with exit code 0.
#
# Screenshots are kept in WORKDIR.
set -eu

if [ "${1:-}" != --inside ]; then
  for tool in xvfb-run xauth openbox xdotool xprop xwininfo import convert compare md5sum; do
    command -v "$tool" >/dev/null || {
      echo "missing $tool: install xvfb xauth openbox xdotool x11-utils imagemagick" >&2
      exit 1
    }
  done
  for workdir; do :; done
  mkdir -p "$workdir"
  exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" --inside "$@"
fi
shift
scenario=$1
program=$2
title=$(basename "$program")
for workdir; do :; done
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The programs draw on this X server in pixels, and openbox runs with its stock settings.
export QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI QT_STYLE_OVERRIDE
export XDG_CONFIG_HOME="$workdir/config" XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

openbox >/dev/null 2>&1 &
wm=$!
# A window mapped while the window manager is still starting may never be shown.
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
# Keeps the pointer off the boxes, which open in the middle of the screen.
xdotool mousemove 0 0

# Prints the id of the mapped window of process $1 named exactly $2, if there is one.
visible() {
  xdotool search --all --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null | head -n 1
}

# Waits up to 10 s for a window of process $1 named $2 and prints its id, or nothing.
wait_window() {
  for _ in $(seq 100); do
    found=$(visible "$1" "$2")
    [ -n "$found" ] && { echo "$found"; return; }
    sleep 0.1
  done
}

# Waits up to 10 s for process $1 to end and sets status to its exit code, or to "running".
wait_exit() {
  for _ in $(seq 100); do
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    if [ -z "$state" ] || [ "$state" = Z ]; then
      status=0
      wait "$1" || status=$?
      return
    fi
    sleep 0.1
  done
  status=running
}

# Sets left and top to where the client area of window $1 is on the screen, and frameLeft and
# frameTop to where its frame is.
locate() {
  info=$(xwininfo -id "$1")
  left=$(field 'Absolute upper-left X')
  top=$(field 'Absolute upper-left Y')
  frameLeft=$((left - $(field 'Relative upper-left X')))
  frameTop=$((top - $(field 'Relative upper-left Y')))
}
field() { echo "$info" | sed -n "s/^ *$1: *//p"; }

# Area WIDTHxHEIGHT at client position X, Y of the located window, as screen geometry.
area() { echo "$1x$2+$((left + $3))+$((top + $4))"; }

# Saves window $1 (root: the screen) to $2 once two captures in a row agree, so that what is
# kept has been painted in full.
capture() {
  import -window "$1" "$2"
  for _ in $(seq 25); do
    sleep 0.2
    import -window "$1" "$2.next.png"
    [ "$(convert "$2" rgb:- | md5sum)" = "$(convert "$2.next.png" rgb:- | md5sum)" ] && break
    mv "$2.next.png" "$2"
  done
  rm -f "$2.next.png"
}

# Counts the pixels of colour $3 (#RRGGBB) in the area $2 of screenshot $1.
pixels() { convert "$1" -crop "$2" +repage txt:- | grep -ci "$3" || true; }

# A fingerprint of the pixels in the area $2 of screenshot $1.
fingerprint() { convert "$1" -crop "$2" +repage rgb:- | md5sum | cut -d' ' -f1; }

# The indicator L_Connect, 145 x 17 at client (464, 8), is in colour $2 (#RRGGBB) in screenshot
# $1: at its four corners, mostly (its text is white), and nowhere around it.
indicator_is() {
  for corner in "464 8" "608 8" "464 24" "608 24"; do
    set -- "$1" "$2" $corner
    [ "$(pixels "$1" "$(area 1 1 "$3" "$4")" "$2")" -eq 1 ] || return 1
  done
  inside=$(pixels "$1" "$(area 145 17 464 8)" "$2")
  around=$(pixels "$1" "$(area 147 19 463 7)" "$2")
  [ "$inside" -ge 1233 ] && [ "$around" -eq "$inside" ]
}

# Ends the program with Alt+F4 on its window $1, as the window manager delivers it.
close_with_alt_f4() {
  xdotool windowactivate --sync "$1" key alt+F4
  wait_exit "$pid"
  [ "$status" = 0 ] || fail "exit code $status after Alt+F4"
}

missing_port() {
  reference=$3
  text="Error opening port COM1."

  "$program" &
  pid=$!
  box=
  for _ in $(seq 100); do
    [ -z "$(visible "$pid" 'ОРБИ-7 E1')" ] || { fail "main window before the error box"; break; }
    box=$(visible "$pid" "$title")
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || { fail "no error box captioned $title"; kill "$pid"; return; }
  xdotool windowactivate --sync "$box"
  capture "$box" "$workdir/error-box.png"
  [ -z "$(visible "$pid" 'ОРБИ-7 E1')" ] || fail "main window visible behind the error box"
  xdotool key Return

  window=$(wait_window "$pid" 'ОРБИ-7 E1')
  [ -n "$window" ] || { fail "no main window after OK"; kill "$pid"; return; }
  [ -z "$(visible "$pid" "$title")" ] || fail "error box still open"
  locate "$window"
  capture root "$workdir/missing-port.png"
  indicator_is "$workdir/missing-port.png" '#FF0000' ||
    fail "indicator not a red 145 x 17 bar at client (464, 8)"
  close_with_alt_f4 "$window"

  # What the box reads is compared with a box that shows the expected caption and text.
  "$reference" "$title" "$text" &
  pid=$!
  refbox=$(wait_window "$pid" "$title")
  [ -n "$refbox" ] || { fail "the reference box did not open"; kill "$pid"; return; }
  xdotool windowactivate --sync "$refbox"
  capture "$refbox" "$workdir/expected-box.png"
  xdotool key Return
  wait_exit "$pid"
  if compare -metric AE "$workdir/error-box.png" "$workdir/expected-box.png" null: 2>/dev/null; then
    echo "error box: caption $title, text \"$text\""
  else
    fail "the error box does not read \"$text\" (see error-box.png and expected-box.png)"
  fi
}

live() {
  unit=$3
  link=$4
  "$unit" --link "$link" --idle &
  unitPid=$!
  trap 'kill "$unitPid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    [ -e "$link" ] && break
    sleep 0.1
  done
  [ -e "$link" ] || { fail "the unit did not publish $link"; return; }

  "$program" &
  pid=$!
  window=$(wait_window "$pid" 'ОРБИ-7 E1')
  [ -n "$window" ] || { fail "no window titled ОРБИ-7 E1"; kill "$pid"; return; }
  [ -z "$(visible "$pid" "$title")" ] || fail "an error box with the unit answering"
  sleep 0.3

  name=$(xprop -id "$window" _NET_WM_NAME)
  [ "$name" = '_NET_WM_NAME(UTF8_STRING) = "ОРБИ-7 E1"' ] || fail "title: $name"
  locate "$window"
  size="$(field Width)x$(field Height)"
  echo "frame at ($frameLeft, $frameTop), client at ($left, $top), client size $size"
  [ "$frameLeft,$frameTop" = "199,210" ] || fail "frame at ($frameLeft, $frameTop), not (199, 210)"
  [ "$size" = 617x313 ] || fail "client area $size, not 617x313"

  # The first request goes out about 1.5 s after the start.
  shot="$workdir/live.png"
  lime=no
  for _ in $(seq 50); do
    import -window root "$shot"
    indicator_is "$shot" '#00FF00' && { lime=yes; break; }
    sleep 0.1
  done
  [ "$lime" = yes ] || fail "indicator not a lime 145 x 17 bar at client (464, 8)"
  # With a fixed pattern the screen settles once every block has been shown.
  capture root "$shot"

  # Each channel group: the band of its number labels changes, the band of its two rows of
  # cells does not.
  after="$workdir/exchange-numbering.png"
  xdotool mousemove --sync $((left + 380)) $((top + 285)) click 1
  for _ in $(seq 25); do
    capture root "$after"
    unchanged=
    for group in "8 56" "312 56" "8 144" "312 144"; do
      set -- $group
      labels=$(area 257 22 $(($1 + 40)) $(($2 + 8)))
      [ "$(fingerprint "$shot" "$labels")" != "$(fingerprint "$after" "$labels")" ] ||
        unchanged="$unchanged ($1, $2)"
    done
    [ -z "$unchanged" ] && break
  done
  [ -z "$unchanged" ] || fail "АТС left the number labels of the groups at$unchanged as they were"
  for group in "8 56" "312 56" "8 144" "312 144"; do
    set -- $group
    cells=$(area 257 46 $(($1 + 40)) $(($2 + 30)))
    [ "$(fingerprint "$shot" "$cells")" = "$(fingerprint "$after" "$cells")" ] ||
      fail "АТС changed the cells of the group at ($1, $2)"
  done

  # Kept as a user sees it: the window with its frame.
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= *//; s/,/ /g')
  set -- $extents
  convert "$shot" -crop "$(($(field Width) + $1 + $2))x$(($(field Height) + $3 + $4))+$frameLeft+$frameTop" \
    +repage "$workdir/live-window.png"

  close_with_alt_f4 "$window"
  kill -TERM "$unitPid"
  wait_exit "$unitPid"
  [ "$status" = 0 ] || fail "the unit ended with $status"
  if [ -e "$link" ] || [ -L "$link" ]; then fail "the unit left $link behind"; fi
}

case $scenario in
  missing-port) missing_port "$@" ;;
  live) live "$@" ;;
  *) echo "unknown scenario $scenario" >&2; failures=1 ;;
esac
kill "$wm" 2>/dev/null || true

[ "$failures" -eq 0 ] && echo "$scenario: window checked, screenshots in $workdir"
exit "$failures"
