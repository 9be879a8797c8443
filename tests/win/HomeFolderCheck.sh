#!/bin/bash
# A run of the Windows suites leaves the home folder alone: a session of their own (a prefix made
# afresh, as on a first run) with HOME in a scratch folder runs the command and a suite, and
# afterwards the scratch home holds what it held before (nothing), and the prefix's shell folders
# are folders inside the prefix, not links out of it.
#
#   HomeFolderCheck.sh WINE_SESSION SCRATCH COMMAND.exe SUITE.exe
#   exit 0 passed, 77 skipped, else failed
set -uo pipefail
session=$1
scratch=$2
command=$3
suite=$4
rm -rf "$scratch"
mkdir -p "$scratch/home"
home=$(cd "$scratch/home" && pwd)
before=$(cd "$home" && find . | sort)
# Everything the session may write for the user under HOME, not under folders named elsewhere.
if ! env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_DESKTOP_DIR HOME="$home" \
    "$session" "$scratch" sh -c '
      wine "$1" --timeout 0.2 "C:\\users" >/dev/null 2>&1 || exit 1
      wine "$2" --gtest_brief=1 >/dev/null 2>&1 || exit 2' session "$command" "$suite" \
    >"$scratch/session.log" 2>&1; then
  cat "$scratch/session.log" >&2
  echo "FAIL: the session's command or suite failed" >&2
  exit 1
fi
status=0
after=$(cd "$home" && find . | sort)
if [ "$before" != "$after" ]; then
  echo "FAIL: the run left in the home folder:" >&2
  diff <(echo "$before") <(echo "$after") | sed -n 's/^> /  /p' >&2
  status=1
fi
for folder in "$scratch/wineprefix/drive_c/users/$(id -un)"/{Desktop,Documents,Downloads}; do
  if [ -L "$folder" ] || [ ! -d "$folder" ]; then
    echo "FAIL: $folder is not a folder of the prefix's own: $(ls -ld "$folder" 2>&1)" >&2
    status=1
  fi
done
[ $status -ne 0 ] || rm -rf "$scratch"
exit $status
