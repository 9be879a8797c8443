#!/usr/bin/env bash
# The files of the README's "Use the component in your own program", as printed: each code block
# that follows a line ending in a file's name (`CMakeLists.txt`:) becomes that file in DIR.
#
#   readme-files.sh README.md DIR
set -euo pipefail
mkdir -p "$2"
awk -v dir="$2" '
  /^## / { inside = ($0 == "## Use the component in your own program") }
  !inside { next }
  file != "" && /^```/ { close(path); file = ""; next }
  file != "" { print > path; next }
  named != "" && /^```/ { file = named; path = dir "/" file; printf "" > path; named = ""; next }
  !/^$/ { named = "" }
  match($0, /`[^`]+`:$/) { named = substr($0, RSTART + 1, RLENGTH - 3) }
' "$1"
