#!/bin/bash
# The built program as a person uses it: on a real X server with a window manager, driven by real
# keyboard and mouse input. Type a folder that does not exist yet, tick "Active" and dismiss the
# refusal, make the folder and tick "Active" once, create and delete files, read the log back by
# selecting and copying it, untick, close the window with Alt+F4; the program exits 0.
#
#   EndToEnd.sh PROGRAM            exit 0 passed, 77 skipped (X tools missing), else failed
#   WENDREL_SCREENSHOT=FILE ...    also saves a picture of the window with a few log lines
#
# A window manager (openbox) closes the window the way a user's desktop does: Alt+F4 makes it ask
# the program to close (WM_DELETE_WINDOW), the program ends its loop and exits normally. Without
# one, nothing asks politely: xdotool can only destroy the window or kill the client.
set -uo pipefail
program=$1

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/program.log" ] && { echo "--- program's output:" >&2; cat "$work/program.log" >&2; }
  exit 1
}
for tool in Xvfb xdotool xclip xprop xwininfo openbox; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages: xvfb xdotool xclip x11-utils openbox)"
done
[ -x "$program" ] || { echo "FAIL: no program at $program" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrel.XXXXXX")
pids=()
cleanup() {
  local i
  # Bash may have reaped a child already and says so on waiting: not worth a line.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" && wait "${pids[i]}"
  done 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../support/within.sh"
source "$(dirname "$0")/../support/desktop.sh"

# A display of our own: Xvfb picks a free number and tells it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
within 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 30 wm_running || fail "the window manager did not start"

"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)

find_window() { window=$(xdotool search --onlyvisible --pid "$program_pid" --name '^Norlith Wendrel Demo$' 2>/dev/null | head -1); [ -n "$window" ]; }
within 60 find_window || fail "no window titled 'Norlith Wendrel Demo' came up"
xdotool windowactivate --sync "$window" >/dev/null 2>&1
within 10 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $window ]" || fail "the window never got the focus"

# Places on the window's client area, from its stored layout.
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
folder_field=(150 30)
active_box=(359 34)
log_memo=(250 170)

# Reads the log as a user would: click into it, select all, copy, paste elsewhere. Sets log and
# lines (how many log lines it holds); the log must hold something, or nothing is ever copied.
read_log() {
  click_at "${log_memo[@]}"
  log=$(copy_all) || fail "copying the log never reached the clipboard"
  lines=$(grep -c '^Content of "' <<<"$log")
}
# For a poll: whether the log shows more than N lines. It copies without waiting for the copy to
# land, as the poll tries again anyway: a clipboard that still holds an older copy, or whatever it
# held before (copying from an empty memo leaves it), shows fewer lines, never more.
shows_more_than() {
  click_at "${log_memo[@]}"
  xdotool key ctrl+a ctrl+c
  [ "$(clipboard | grep -c '^Content of "')" -gt "$1" ]
}
# What the folder field holds, copied as a user copies it; fails when the field gives nothing.
field_text() {
  click_at "${folder_field[@]}"
  copy_all
}

folder="$work/My Photos"
expected_prefix="Content of \"$folder\" was changed at "

# The folder typed before it exists: switching on is refused with a message box that bears the
# program's title; once it is dismissed, the box is clear and the folder field takes input.
click_at "${folder_field[@]}"
xdotool type --delay 20 "$folder"
click_at "${active_box[@]}"
find_box() {
  box=$(xdotool search --onlyvisible --pid "$program_pid" --name '^Norlith Wendrel Demo$' 2>/dev/null | grep -vx "$window" | head -1)
  [ -n "$box" ]
}
within 30 find_box || fail "no message box after ticking 'Active' with a folder that does not exist"
xdotool windowactivate --sync "$box" >/dev/null 2>&1
xdotool key Return
box_gone() { ! find_box; }
within 30 box_gone || fail "the message box did not go on Return"
[ "$(field_text)" = "$folder" ] || fail "the folder field is not usable after the refusal"

# The user makes the folder; one click on "Active" watches it (a box left ticked would need two).
mkdir "$folder"
click_at "${active_box[@]}"

# The watch is on once a change shows up in the log; until then keep touching.
first_change() {
  touch "$folder/probe-$SECONDS"
  shows_more_than 0
}
within 30 first_change || fail "no line in the log after creating files in the watched folder"

check_lines() {
  local line
  read_log
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    [ "${line:0:${#expected_prefix}}" = "$expected_prefix" ] || fail "unexpected log line: '$line'"
    [[ "${line:${#expected_prefix}}" =~ [0-9]{1,2}:[0-9]{2}:[0-9]{2} ]] || fail "no time of day in '$line'"
  done <<<"$log"
}

read_log
echo "data" >"$folder/created.txt"
within 20 shows_more_than "$lines" || fail "creating a file logged nothing"
read_log
rm "$folder/created.txt"
within 20 shows_more_than "$lines" || fail "deleting a file logged nothing"
# Its line must be in before the switched-off part counts the lines it starts from.
read_log
mkdir "$folder/new folder"
within 20 shows_more_than "$lines" || fail "making a folder logged nothing"
check_lines

if [ -n "${WENDREL_SCREENSHOT:-}" ]; then
  click_at 250 275  # below the last line: drops the selection the copying left
  save_picture "$window" "$WENDREL_SCREENSHOT" || fail "no screenshot"
fi

# Switched off: the folder field takes input again, and changes log nothing.
click_at "${active_box[@]}"
read_log
watched_lines=$lines
[ "$(field_text)" = "$folder" ] || fail "the folder field is still locked after unticking 'Active'"
touch "$folder/after-unticking"
# The fence: ticked again, the program reports a folder made now with exactly one line, after
# whatever the change above could still bring (the shell reports in the order changes were made).
# The program handles input in the order it came, so the tick's handler has run by the time the
# clicks after it are handled: locked, the folder field takes no focus, a click on it leaves the
# focus in the log, and copying then copies the log (an open field would give its folder).
click_at "${active_box[@]}"
click_at "${log_memo[@]}"
click_at "${folder_field[@]}"
copied=$(copy_all) || fail "copying after ticking 'Active' again never reached the clipboard"
[ "$copied" != "$folder" ] && grep -q '^Content of "' <<<"$copied" || fail "ticking 'Active' again did not lock the folder field"
mkdir "$folder/fence"
within 20 shows_more_than "$watched_lines" || fail "the folder made after ticking 'Active' again logged nothing"
read_log
[ "$lines" -eq $((watched_lines + 1)) ] || fail "changes were logged after unticking 'Active'"
click_at "${active_box[@]}"

# Closed as a user closes it.
xdotool windowactivate --sync "$window" >/dev/null 2>&1
xdotool key alt+F4
ends_within 30 "$program_pid" || fail "the program did not end within 30 s of Alt+F4"
[ "$exit_status" -eq 0 ] || fail "the program exited with status $exit_status"
echo "passed: $watched_lines log lines, closed with Alt+F4, exit status 0"
