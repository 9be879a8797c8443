#!/usr/bin/env bash
# Runs a command (ctest, usually) with the Windows build's own Wine: a prefix under the build
# folder, made on first use and never the user's ~/.wine; a wineserver kept up for the whole run,
# so each test process starts in tens of milliseconds rather than seconds; and an X display of the
# run's own for the windows the tests make. Both are stopped when the run ends, however it ends.
# Nothing of the run reaches the user's home folder: the prefix's shell folders (Desktop,
# Documents, Downloads, ...) are folders of its own, not Wine's links to the home folder's, and
# Wine's menu builder, which would write menu entries and file types there, is off.
#   wine-session.sh BUILD_DIR COMMAND...
set -euo pipefail
build=$(cd "$1" && pwd)
shift

export WINEPREFIX="$build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engines: the prefix is made without asking to download them. No menu builder.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

xvfb_pid=""
stop() {
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT TERM

# The display first: making the prefix may already open windows.
display_fifo=$(mktemp -u)
mkfifo "$display_fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_fifo" >/dev/null 2>&1 &
xvfb_pid=$!
# Opened read-write, so the read below times out rather than blocks if Xvfb never starts.
exec 4<>"$display_fifo"
if ! read -r -t 30 display_number <&4; then
  rm -f "$display_fifo"
  echo "wine-session.sh: Xvfb did not start" >&2
  exit 1
fi
exec 4<&-
rm -f "$display_fifo"
export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY

# The server's own output would keep ctest waiting for it: it goes nowhere.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
# Booting starts Wine's own services (which outlive the test processes); started here, they hold
# no pipe of the command's, which would otherwise wait for them.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1 </dev/null
else
  wine wineboot >/dev/null 2>&1 </dev/null
fi
# Wine links each user's shell folders to the home folder (or to its XDG folders) whenever it sets
# up the prefix: each link becomes a folder inside the prefix, before any test can write through it.
for folder in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$folder" ]; then
    rm -f "$folder"
    mkdir -p "$folder"
  fi
done

"$@"
