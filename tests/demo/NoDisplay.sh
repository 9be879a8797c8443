#!/bin/bash
# Started with no usable display (none named, or one named where no X server runs), a program on
# the class library says so on standard error, tells how to run it under a virtual one, and exits
# with 1 before the toolkit tries a window (which would abort it). Asked for a platform that needs
# no display (QT_QPA_PLATFORM; the command line is not the toolkit's), it starts as usual.
#
#   NoDisplay.sh PROGRAM [ARGUMENT...]    exit 0 passed, else failed
set -uo pipefail
program=$1
shift
[ -x "$program" ] || { echo "FAIL: no program at $program" >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/wendrel-nodisplay.XXXXXX")
running=""
trap '[ -z "$running" ] || kill "$running" 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/within.sh"

# A display number where no X server listens on this machine.
nowhere=999
while [ -e "/tmp/.X11-unix/X$nowhere" ] || [ -e "/tmp/.X$nowhere-lock" ]; do nowhere=$((nowhere - 1)); done

for display in unset empty nowhere; do
  case $display in
    unset) env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$program" "$@" >"$work/out" 2>"$work/err" ;;
    empty) env -u QT_QPA_PLATFORM DISPLAY= WAYLAND_DISPLAY= timeout 60 "$program" "$@" >"$work/out" 2>"$work/err" ;;
    nowhere) env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$nowhere" timeout 60 "$program" "$@" >"$work/out" 2>"$work/err" ;;
  esac
  status=$?
  [ "$status" -eq 1 ] || fail "display $display: exit status $status, not 1; it said: $(cat "$work/err")"
  grep -q "^$(basename "$program"): No display found: " "$work/err" || fail "display $display: no word of the display: $(cat "$work/err")"
  grep -qF "xvfb-run -a $program" "$work/err" || fail "display $display: no 'xvfb-run -a $program' in: $(cat "$work/err")"
  grep -q "nobody sees its window" "$work/err" || fail "display $display: the hint does not say what xvfb-run is for: $(cat "$work/err")"
  [ "$display" != nowhere ] || grep -qF ":$nowhere" "$work/err" || fail "display $display: the display is not named: $(cat "$work/err")"
  ! grep -qi "xcb\|platform plugin\|terminate called" "$work/err" || fail "display $display: the toolkit was tried: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "display $display: more than the one message: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "display $display: wrote to standard output: $(cat "$work/out")"
done

# A platform without a display needs none: the program runs until it is stopped. It has got past
# everything that could end it early once it waits for input in its event loop: the loop polls
# only when nothing is left to do, the window shown and painted. With no runtime folder of its own
# (root outside a login session) the toolkit is given one without a word.
waits_for_input() {
  [ "$(cat "/proc/$running/wchan" 2>/dev/null)" = do_sys_poll ] && grep -q qoffscreen "/proc/$running/maps"
}
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen "$program" "$@" 2>"$work/err" &
running=$!
within 60 waits_for_input
idle=$?
kill "$running" 2>/dev/null
wait "$running"
status=$?
running=""
[ "$idle" -eq 0 ] && [ "$status" -eq 143 ] ||
  fail "QT_QPA_PLATFORM=offscreen: exit status $status, not still waiting for input when stopped: $(cat "$work/err")"
! grep -q "XDG_RUNTIME_DIR" "$work/err" || fail "the toolkit complained of its runtime folder: $(cat "$work/err")"

# The command line is the program's, not the toolkit's: a platform named there is not taken, so
# without a display the program still says it has none.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$program" "$@" -platform offscreen >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] && grep -q "^$(basename "$program"): No display found: " "$work/err" ||
  fail "-platform offscreen: exit status $status, the toolkit took the option: $(cat "$work/err")"
echo "passed"
