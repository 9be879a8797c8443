#!/bin/bash
# The built program writes nothing: a run that opens the folder browser, picks a folder in it and
# is closed leaves its home folder and its configuration folder as it found them, down to the
# times of their files. Run twice, with the configuration folder in the home folder
# (XDG_CONFIG_HOME unset) and elsewhere; both hold a settings file of the toolkit that a file
# dialog keeping its history would rewrite. On a real X server with a window manager, driven by
# real input.
#
#   LeavesHomeAsFound.sh PROGRAM    exit 0 passed, 77 skipped (X tools missing), else failed
set -uo pipefail
program=$1

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/program.log" ] && { echo "--- program's output:" >&2; cat "$work/program.log" >&2; }
  exit 1
}
for tool in Xvfb xdotool xclip xprop openbox; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages: xvfb xdotool xclip x11-utils openbox)"
done
[ -x "$program" ] || { echo "FAIL: no program at $program" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrel-home.XXXXXX")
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
source "$(dirname "$0")/../support/desktop.sh"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
within 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

# The window manager keeps its own files away from the folders looked at.
mkdir "$work/wm-home"
HOME="$work/wm-home" XDG_CONFIG_HOME="$work/wm-home" openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 30 wm_running || fail "the window manager did not start"

# Each file and folder below the folders given, with its type, size, mode, time and content.
snapshot() {
  find "$@" -printf '%p %y %s %m %T@\n' | sort
  find "$@" -type f -exec md5sum {} + | sort
}

seed() {
  mkdir -p "$1"
  printf '[FileDialog]\nhistory=file://%s\nlastVisited=file://%s\nviewMode=Detail\n' "$work" "$work" \
    >"$1/QtProject.conf"
}

# Whether PID, a child of this script, has ended (until it is waited for, it is a zombie).
ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -z "$state" ] || [ "$state" = Z ]
}

title='Norlith Wendrel Demo'
browser_title='Specify folder for monitoring'
mkdir "$work/Chosen"

for where in home elsewhere; do
  home="$work/home-$where"
  mkdir "$home"
  if [ "$where" = home ]; then
    config="$home/.config"
    config_env=(-u XDG_CONFIG_HOME)
  else
    config="$work/config-$where"
    config_env=("XDG_CONFIG_HOME=$config")
  fi
  seed "$config"
  snapshot "$home" "$config" >"$work/before"

  env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME "${config_env[@]}" HOME="$home" \
    "$program" >"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=($program_pid)

  find_window() {
    window=$(xdotool search --all --onlyvisible --pid "$program_pid" --name "^$title\$" 2>/dev/null | head -1)
    [ -n "$window" ]
  }
  within 60 find_window || fail "$where: no window titled '$title' came up"
  xdotool windowactivate --sync "$window" >/dev/null 2>&1

  # "..." (its place from the stored layout) opens the browser; the folder typed into its name
  # field and Return choose it.
  xdotool mousemove --window "$window" 322 30 click 1
  find_browser() {
    browser=$(xdotool search --all --onlyvisible --pid "$program_pid" --name "^$browser_title\$" 2>/dev/null | head -1)
    [ -n "$browser" ]
  }
  within 30 find_browser || fail "$where: the folder browser did not open"
  xdotool windowactivate --sync "$browser" >/dev/null 2>&1
  xdotool key ctrl+a
  xdotool type --delay 20 "$work/Chosen"
  xdotool key Return
  browser_gone() { ! find_browser; }
  within 30 browser_gone || fail "$where: the folder browser did not close on Return"

  # The folder field holds the folder chosen, copied as a user copies it.
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  xdotool mousemove --window "$window" 150 30 click 1
  field=$(copy_all) || fail "$where: copying the folder field never reached the clipboard"
  [ "$field" = "$work/Chosen" ] || fail "$where: the folder field holds '$field', not $work/Chosen"

  xdotool key alt+F4
  within 30 ended "$program_pid" || fail "$where: the program did not end within 30 s of Alt+F4"
  wait "$program_pid"
  status=$?
  unset 'pids[-1]'
  [ "$status" -eq 0 ] || fail "$where: the program exited with status $status"

  snapshot "$home" "$config" >"$work/after"
  cmp -s "$work/before" "$work/after" ||
    fail "$where: the run changed what it found: $(diff "$work/before" "$work/after")"
done
echo "passed: the home and configuration folders as found, with the configuration folder in the home folder and elsewhere"
