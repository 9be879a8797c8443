#!/bin/bash
# WendrelDemo.exe as a person uses it, under Wine on a real X server with a window manager, driven
# by real keyboard and mouse input: the window comes up with its title and icon; a folder typed in
# opens the folder browser there and the folder chosen in it comes back; "Active" locks the folder
# controls; a folder that does not exist is reported in a message box that Return dismisses;
# Alt+F4 ends the program with exit code 0.
#
#   EndToEnd.sh PROGRAM.exe        exit 0 passed, 77 skipped (tools missing), else failed
#   WENDREL_SCREENSHOT=FILE ...    also saves a picture of the window
#
# Run by ctest inside tests/support/wine-session.sh: WINEPREFIX and DISPLAY are the run's own.
# Folders are C: paths in the prefix's drive_c (Wine's shell handles those reliably). Wine's
# shell does not report the file system's own changes, so no log line is expected here.
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
icon="$here/../../../demo/icon/application.ico"

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/program.log" ] && { echo "--- program's output:" >&2; tail -40 "$work/program.log" >&2; }
  exit 1
}
for tool in wine xdotool xclip xprop xwininfo openbox convert python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -n "${WINEPREFIX:-}" ] && [ -n "${DISPLAY:-}" ] || skip "no Wine session (run through make test-windows)"
[ -f "$program" ] || { echo "FAIL: no program at $program" >&2; exit 1; }

drive_c="$WINEPREFIX/drive_c"
name="wendrel-e2e-$$"
work="$drive_c/$name"
mkdir -p "$work/Chosen"
pids=()
cleanup() {
  local i
  # Bash may have reaped a child already and says so on waiting: not worth a line.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    [ -n "${pids[i]}" ] && kill "${pids[i]}" && wait "${pids[i]}"
  done 2>/dev/null
  rm -rf "$work"
} 2>/dev/null
trap cleanup EXIT

source "$here/../../support/within.sh"
source "$here/../../support/desktop.sh"

# The window manager closes windows as a user's desktop does and gives the focus to new ones.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 30 wm_running || fail "the window manager did not start"

wine "$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)

title='Norlith Wendrel Demo'
windows_titled() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
find_window() { window=$(windows_titled "$title" | head -1); [ -n "$window" ]; }
within 90 find_window || fail "no window titled '$title' came up"
xdotool windowactivate --sync "$window" >/dev/null 2>&1
within 10 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $window ]" || fail "the window never got the focus"

# The icon the window shows is the program's: its 32x32 and 16x16 pictures, pixel for pixel where
# the icon is not transparent.
xprop -id "$window" -notype 32c _NET_WM_ICON >"$work/icon.prop" 2>/dev/null
python3 - "$work/icon.prop" "$icon" <<'PY' || fail "the window's icon is not the program's"
import re, subprocess, sys
numbers = [int(n) for n in re.findall(r"\d+", open(sys.argv[1]).read().split("=", 1)[-1])]
shown = {}
while len(numbers) >= 2:
    w, h = numbers[0], numbers[1]
    shown[(w, h)] = numbers[2:2 + w * h]
    numbers = numbers[2 + w * h:]
for index, size in ((0, 32), (1, 16)):
    if (size, size) not in shown:
        sys.exit(f"no {size}x{size} icon among {sorted(shown)}")
    rgba = subprocess.run(["convert", f"ico:{sys.argv[2]}[{index}]", "-depth", "8", "rgba:-"],
                          check=True, capture_output=True).stdout
    for i, argb in enumerate(shown[(size, size)]):
        r, g, b, a = rgba[4 * i:4 * i + 4]
        if a and (argb & 0xFFFFFF) != (r << 16 | g << 8 | b):
            sys.exit(f"{size}x{size}: pixel {i} is {argb & 0xFFFFFF:06x}, the icon's {r:02x}{g:02x}{b:02x}")
PY

# Places on the window's client area, from its stored layout. The program takes its input in the
# order it came, so a step needs no pause after it: what checks its effect comes later in line.
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
folder_field=(150 30)
browse_button=(322 30)
active_box=(359 34)

# What the folder field holds, read as a user would: select all, copy, paste elsewhere; nothing
# when the copy never reaches the clipboard.
field_text() {
  click_at "${folder_field[@]}"
  copy_all
}
type_folder() {
  click_at "${folder_field[@]}"
  xdotool key ctrl+a BackSpace
  xdotool type --delay 30 "$1"
}
field_is() { [ "$(field_text)" = "$1" ]; }

# Directly below C:\, where Wine's browser can select a folder it is given by name.
watched="C:\\$name"
type_folder "$watched"
within 10 field_is "$watched" || fail "the folder field holds '$(field_text)', not '$watched'"

# The browser opens on the typed folder: taken as it is, it gives that folder back; one level
# down (its first subfolder) it gives the folder chosen there.
browse() {
  click_at "${browse_button[@]}"
  find_browser() { browser=$(windows_titled "Browse for Folder" | head -1); [ -n "$browser" ]; }
  within 30 find_browser || fail "the folder browser did not open"
  # Shown only once it has filled its tree and selected the folder it was given.
  xdotool windowactivate --sync "$browser" >/dev/null 2>&1
  [ -z "${WENDREL_E2E_SHOTS:-}" ] || import -window root "$WENDREL_E2E_SHOTS-browser-$1.png"
  [ $# -gt 1 ] && xdotool key "${@:2}"
  xdotool key Return
  within 10 bash -c "! xdotool search --onlyvisible --name '^Browse for Folder\$' >/dev/null 2>&1" ||
    fail "the folder browser is still open"
}
browse asis
within 10 field_is "$watched" || fail "the browser did not open on '$watched': it gave '$(field_text)'"
# The browser gives its default button the focus: Shift+Tab goes back to the folder tree.
browse down shift+Tab Right Down
within 10 field_is "$watched\\Chosen" || fail "the browser returned '$(field_text)', not '$watched\\Chosen'"

# Active locks the folder field: what is typed then does not land. The copy after unticking is the
# fence: by then the tick, the typing and the untick have all been handled, and a message box the
# tick brought up would be there.
type_folder "$watched"
click_at "${active_box[@]}"
if [ -n "${WENDREL_SCREENSHOT:-}" ]; then
  click_at 250 150  # into the log: the field's selection goes
  save_picture "$window" "$WENDREL_SCREENSHOT" || fail "no screenshot"
fi
type_folder "C:\\elsewhere"
click_at "${active_box[@]}"
held=$(field_text)
# A box here comes from the tick, or from the typing reaching the watched folder's field.
[ "$(windows_titled "$title" | wc -l)" -eq 1 ] ||
  fail "a message box came up after ticking 'Active' on an existing folder and typing into the locked field"
[ "$held" = "$watched" ] || fail "the folder field took input while the watch was on: '$held'"

# A folder that does not exist: the message box, then Return dismisses it and the window goes on.
type_folder "$watched\\Missing"
click_at "${active_box[@]}"
two_windows() { [ "$(windows_titled "$title" | wc -l)" -ge 2 ]; }
within 20 two_windows || fail "no message box for a folder that does not exist"
box=$(windows_titled "$title" | grep -vx "$window" | head -1)
xdotool windowactivate --sync "$box" >/dev/null 2>&1
xdotool key Return
one_window() { [ "$(windows_titled "$title" | wc -l)" -eq 1 ]; }
within 20 one_window || fail "Return did not dismiss the message box"
within 10 field_is "$watched\\Missing" || fail "the folder field is locked after the refusal"

# Closed as a user closes it.
xdotool windowactivate --sync "$window" >/dev/null 2>&1
xdotool key alt+F4
ends_within 60 "$program_pid" || fail "the program did not end within 60 s of Alt+F4"
[ "$exit_status" -eq 0 ] || fail "the program exited with status $exit_status"
echo "passed: title, icon, typed folder, browser, locking, error box, Alt+F4 with exit status 0"
