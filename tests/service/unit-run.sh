#!/usr/bin/env bash
# The recorder service as systemd would start it, without systemd: the ExecStart line of the unit
# file, with its defaults and an instance's settings, run (as USER when given, with the groups
# that user has) against a simulated unit on a pseudo-terminal. The unit is removed and brought
# back while it records into files of 4 s, the newest 4 kept. Checks: the ring, each file a
# recording of its own that counts its polls, the gap recorded as the port failed and the link
# regained, the alerts, the metrics that promtool accepts while it runs and that go when it ends,
# and a clean stop.
# Usage: unit-run.sh UNIT_FILE TRACE SIMULATOR WORKDIR [USER]
# TRACE stands for /usr/bin/slotwatch-trace, WORKDIR/state for /var/lib/slotwatch.
set -euo pipefail
unit=$1
trace=$2
simulator=$3
work=$4
user=${5:-}
instance=ci1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/state/$instance" "$work/state/metrics" "$work/lines"
state=$work/state
as_user=()
if [ -n "$user" ]; then
  # What systemd does for User=, Group=, SupplementaryGroups= and StateDirectory=.
  chown -R "$user:$user" "$work"
  chmod 0755 "$work"
  as_user=(setpriv --reuid "$user" --regid "$user" --init-groups --no-new-privs --)
fi

cat >"$work/alert" <<EOF
#!/bin/sh
echo "\$1 \$SLOTWATCH_EVENT" >>"$work/lines/alerts.log"
EOF
chmod 0755 "$work/alert"

# The unit's ExecStart with its Environment= defaults, then the instance's file.
line=$(sed -n 's/^ExecStart=//p' "$unit")
defaults=$(sed -n 's/^Environment=//p' "$unit")
DEVICE= ROTATE= KEEP= OPTIONS=
for assignment in $defaults; do
  case $assignment in
  DEVICE=* | ROTATE=* | KEEP=* | OPTIONS=*) declare "${assignment//%i/$instance}" ;;
  esac
done
[ "$DEVICE" = "/dev/slotwatch-$instance" ] || fail "the default device is $DEVICE"
[ "$ROTATE $KEEP" = "daily 30" ] || fail "the default ring is $ROTATE $KEEP, not daily 30"
DEVICE=$work/lines/com1 ROTATE=4s KEEP=4 OPTIONS="--alert $work/alert --alert-interval 1s"
line=${line//%i/$instance}
line=${line//\/var\/lib\/slotwatch/$state}
line=${line//\/usr\/bin\/slotwatch-trace/$trace}
line=${line//\$\{DEVICE\}/$DEVICE}
line=${line//\$\{ROTATE\}/$ROTATE}
line=${line//\$\{KEEP\}/$KEEP}
line=${line//\$OPTIONS/$OPTIONS}
read -ra command <<<"$line"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
start_unit() {
  "${as_user[@]}" "$simulator" --link "$work/lines/com1" --traffic --seed "$1" >/dev/null 2>&1 &
  unit_pid=$!
  pids+=("$unit_pid")
}
wait_for() { # seconds, condition...
  local until=$((SECONDS + $1))
  shift
  while ! "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.2
  done
}

# The files the ring started since the line that says the port is back (all of them without it).
rotations_since() { # count, the line after which they count, or "" for all
  local said
  if [ -n "$2" ]; then
    said=$(sed -n "/$2/,\$p" "$work/trace.err" | grep -c "the recording goes on in" || true)
  else
    said=$(grep -c "the recording goes on in" "$work/trace.err" || true)
  fi
  [ "$said" -ge "$1" ]
}
metrics=$state/metrics/$instance.prom
link_up_in_metrics() { grep -q "^slotwatch_link_up{device=\"$DEVICE\"} 1$" "$metrics" 2>/dev/null; }

start_unit 1
wait_for 5 test -L "$work/lines/com1" || fail "the simulated unit made no link"
"${as_user[@]}" "${command[@]}" >"$work/trace.out" 2>"$work/trace.err" &
trace_pid=$!
pids+=("$trace_pid")
# A file finished before the gap.
wait_for 30 rotations_since 1 "" || fail "the ring started no second file before the gap"
kill "$unit_pid"
wait "$unit_pid" 2>/dev/null || true
wait_for 30 grep -q "waiting for it" "$work/trace.err" || fail "the recorder did not see the port go"
start_unit 2
wait_for 30 grep -q "is back" "$work/trace.err" || fail "the recorder did not take the port back"
# A whole file after the gap: the ring then holds the files before, of and after the gap.
wait_for 30 rotations_since 2 "is back" || fail "the ring did not go on after the gap"
wait_for 30 link_up_in_metrics || fail "the metrics do not say the link is up again"
if [ -f "$metrics" ]; then
  promtool check metrics <"$metrics" || fail "promtool refuses the metrics"
else
  fail "no metrics file $metrics"
fi
kill -TERM "$trace_pid"
status=0
wait "$trace_pid" || status=$?
[ "$status" -eq 0 ] || fail "the recorder ended with $status after SIGTERM"
kill "$unit_pid"

[ ! -e "$metrics" ] || fail "the metrics file outlives the recorder"
mapfile -t files < <(find "$state/$instance" -name "$instance-*Z.rec" | LC_ALL=C sort)
[ "${#files[@]}" -eq 4 ] || fail "${#files[@]} files in the ring, not 4: ${files[*]}"
events=""
for file in "${files[@]}"; do
  if ! "$trace" --replay "$file" --decode none >"$work/replay.out" 2>&1; then
    fail "$file does not replay alone"
    continue
  fi
  grep -q "initial" "$work/replay.out" || fail "$file does not open with the codes in force"
  file_events=$(sqlite3 "$file" "SELECT event FROM link_events" | tr '\n' ' ')
  events+=$file_events
  # Each file counts the blocks polled while it was current, unless the port was gone then.
  polled=$(sqlite3 "$file" "SELECT coalesce(sum(blocks), 0) FROM poll_counts")
  case $file_events in
  *"port failed"*) ;;
  *) [ "$polled" -gt 0 ] || fail "$file counts no block polled" ;;
  esac
done
case $events in
*"port failed regained"*) ;;
*) fail "the gap is not recorded as the port failed and the link regained: $events" ;;
esac
grep -q "^port-failed port-failed$" "$work/lines/alerts.log" || fail "no alert of the failed port"
grep -q "^link-regained link-regained$" "$work/lines/alerts.log" || fail "no alert of the link regained"

if [ "$failures" -ne 0 ]; then
  echo "--- recorder's messages" >&2
  cat "$work/trace.err" >&2
  exit 1
fi
echo "recorded ${#files[@]} files, survived the unit's removal, alerted, wrote metrics"
