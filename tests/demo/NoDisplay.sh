#!/bin/bash
# Started with no display at all, the program says so on standard error, tells how to run it under
# a virtual one, and exits with 1 before the toolkit tries a window (which would abort it). Asked
# for a platform that needs no display, it starts as usual.
#
#   NoDisplay.sh PROGRAM            exit 0 passed, else failed
set -uo pipefail
program=$1
[ -x "$program" ] || { echo "FAIL: no program at $program" >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/wendrel-nodisplay.XXXXXX")
trap 'rm -rf "$work"' EXIT

for display in unset empty; do
  if [ "$display" = unset ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$program" >"$work/out" 2>"$work/err"
  else
    env -u QT_QPA_PLATFORM DISPLAY= WAYLAND_DISPLAY= timeout 60 "$program" >"$work/out" 2>"$work/err"
  fi
  status=$?
  [ "$status" -eq 1 ] || fail "display $display: exit status $status, not 1; it said: $(cat "$work/err")"
  grep -q "No display found" "$work/err" || fail "display $display: no word of the display: $(cat "$work/err")"
  grep -qF "xvfb-run -a $program" "$work/err" || fail "display $display: no 'xvfb-run -a $program' in: $(cat "$work/err")"
  ! grep -qi "xcb\|platform plugin" "$work/err" || fail "display $display: the toolkit was tried: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "display $display: wrote to standard output: $(cat "$work/out")"
done

# A platform without a display needs none: the program runs until it is stopped.
for how in "QT_QPA_PLATFORM=offscreen" "-platform offscreen"; do
  if [ "$how" = "-platform offscreen" ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 3 "$program" -platform offscreen 2>"$work/err"
  else
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 3 "$program" 2>"$work/err"
  fi
  status=$?
  [ "$status" -eq 124 ] || fail "$how: exit status $status, not still running after 3 s: $(cat "$work/err")"
done
echo "passed"
