#!/bin/sh
# slotwatch's --help and --version print and exit 0 where no display is, and a wrong option is
# told with exit 2, not a crash for want of a display.
#   options.sh SLOTWATCH
set -u
program=$1
status=0
check() { # expected-exit expected-text args...
  want=$1 text=$2
  shift 2
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" 2>&1)
  got=$?
  if [ "$got" -ne "$want" ] || ! printf '%s\n' "$out" | grep -q -- "$text"; then
    echo "FAIL: slotwatch $*: exit $got (want $want), output:" >&2
    printf '%s\n' "$out" | head -5 >&2
    status=1
  fi
}
check 0 "Usage" --help
check 0 "^slotwatch [0-9]" --version
check 2 "no-such-option" --no-such-option
check 2 "1 or 2" --port 3
exit $status
