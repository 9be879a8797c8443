#!/bin/bash
# The program started 20 times, one after the other, on a bare X server: no window manager, and
# none of -noreset, so the server resets whenever its last client leaves, as one started by hand
# or by a display manager's greeter does. Each start must come up, window shown and its loop
# waiting for input. Nothing else connects to the server before the program has: every reset is
# one that the program's own connections (its check of the display, then the toolkit's) or its
# previous run's end brought about.
#
#   BareXServer.sh PROGRAM [STARTS]    exit 0 passed, 77 skipped (no Xvfb or xwininfo), else failed
set -uo pipefail
program=$1
starts=${2:-20}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in Xvfb xwininfo; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages: xvfb x11-utils)"
done
[ -x "$program" ] || fail "no program at $program"

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrel-barex.XXXXXX")
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" && wait "${pids[i]}"
  done 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../support/within.sh"

# Xvfb tells its display number once it accepts clients, without a client having to ask (which
# would itself set off a reset when it left).
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
pids+=($xvfb)
within 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# Up: its window shown. The server is asked only once the program has the X platform loaded and
# waits (the race is over by then, one way or the other), so that the question's own connection
# cannot stand in for the program's.
running=""
# Ended, reaped or not (until this script waits for it, an ended program is a zombie).
ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$running/stat" 2>/dev/null | cut -d' ' -f1)
  [ -z "$state" ] || [ "$state" = Z ]
}
up() {
  [ "$(cat "/proc/$running/wchan" 2>/dev/null)" = do_sys_poll ] && grep -q libqxcb "/proc/$running/maps" &&
    xwininfo -name 'Norlith Wendrel Demo' 2>/dev/null | grep -q 'Map State: IsViewable'
}
# Which of the two it was is kept: the loop wakes now and then (a timer), so looking again could
# find it busy.
came=""
up_or_ended() {
  if ended; then came=ended; elif up; then came=up; else return 1; fi
}

failed=0
for ((i = 1; i <= starts; i++)); do
  "$program" >"$work/program.log" 2>&1 &
  running=$!
  pids+=($running)
  came=""
  within 60 up_or_ended
  if [ "$came" = ended ]; then
    wait "$running" 2>/dev/null
    echo "start $i: ended with status $?: $(cat "$work/program.log")" >&2
    failed=$((failed + 1))
  elif [ "$came" = up ]; then
    kill "$running"
    wait "$running" 2>/dev/null
  else
    echo "start $i: not up within 60 s, waiting in $(cat "/proc/$running/wchan" 2>/dev/null):" \
      "$(cat "/proc/$running/stack" 2>/dev/null | tr '\n' ' ')" >&2
    kill "$running"
    wait "$running" 2>/dev/null
    echo "start $i: its output: $(cat "$work/program.log")" >&2
    failed=$((failed + 1))
  fi
  unset 'pids[-1]'
  kill -0 "$xvfb" 2>/dev/null || fail "Xvfb ended: $(cat "$work/xvfb.log")"
done
[ "$failed" -eq 0 ] || fail "$failed of $starts starts on a bare X server did not come up"
echo "passed: $starts of $starts starts came up on a bare X server"
