#!/usr/bin/env bash
# The developer archive as a Windows developer gets it: unpacked into a scratch folder, it holds
# only public headers whose includes are all there, the static libraries without debug
# information, the CMake package with every target, and a README.txt and LICENSE.txt in Windows'
# line endings; packed again it gives the same bytes. README.txt's example is the main README's,
# file for file, and built exactly as README.txt prints it, against the archive alone, it gives a
# program that needs no DLL beyond Windows' own. Under Wine that program shows its form, made from
# the stored layout built into it, and watches until Alt+F4 ends it with exit code 0; given a
# folder that does not exist, it reports that in a message box and on standard error and exits
# with 1.
#
#   WindowsSdk.sh ARCHIVE.zip OBJDUMP SOURCE_DIR EPOCH    exit 0 passed, 77 skipped, else failed
#
# Run by ctest inside tests/support/wine-session.sh: WINEPREFIX and DISPLAY are the run's own. The
# watched folders are C: paths in the prefix's drive_c. Wine's shell does not report changes made
# by another process, so no log line is expected.
set -uo pipefail
archive=$1
objdump=$2
source_dir=$3
epoch=$4  # the time of every entry

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/program.err" ] && { echo "--- the program's standard error:" >&2; tail -20 "$work/program.err" >&2; }
  exit 1
}
for tool in wine xdotool xprop openbox python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -n "${WINEPREFIX:-}" ] && [ -n "${DISPLAY:-}" ] || skip "no Wine session (run through make test-windows)"
for f in "$archive" "$archive.sha256"; do
  [ -f "$f" ] || { echo "FAIL: no $f" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrel-sdk.XXXXXX")
watched_name="wendrel-sdk-$$"
watched="$WINEPREFIX/drive_c/$watched_name"
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    [ -n "${pids[i]}" ] && kill "${pids[i]}" && wait "${pids[i]}"
  done 2>/dev/null
  rm -rf "$work" "$watched"
} 2>/dev/null
trap cleanup EXIT
source "$source_dir/tests/support/within.sh"

# --- The archive as unpacked.
name=$(basename "$archive" .zip)
(cd "$(dirname "$archive")" && sha256sum --quiet -c "$name.zip.sha256") || fail "$name.zip.sha256 does not match"
(cd "$work" && cmake -E tar xf "$archive") || fail "the archive does not unpack"
sdk=$work/$name
[ "$(ls "$work")" = "$name" ] || fail "the archive's entries are not all in its folder $name/: $(ls "$work")"
for f in README.txt LICENSE.txt i686-w64-mingw32.cmake lib/cmake/Wendrel/WendrelConfig.cmake; do
  [ -s "$sdk/$f" ] || fail "the archive has no $f"
done
for f in README.txt LICENSE.txt; do
  [ "$(grep -c $'\r$' "$sdk/$f")" = "$(wc -l <"$sdk/$f")" ] || fail "$f has lines that do not end in CR LF"
done
grep -q "Permission is hereby granted" "$sdk/LICENSE.txt" || fail "LICENSE.txt does not hold the licence's terms"
grep -q '@[A-Z_]\+@' "$sdk/README.txt" && fail "README.txt has a placeholder left in it"

# Public headers only, each include of one there too, none of Qt; the targets under the tree's
# names; the libraries stripped of their debug information.
include=$sdk/include/wendrel
while IFS= read -r header; do
  case $header in *Private.h) fail "private header in the archive: ${header#"$include"/}" ;; esac
  while IFS= read -r included; do
    [ -f "$include/$included" ] || fail "${header#"$include"/} includes $included, which is not in the archive"
  done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$header")
  grep -Hn '^#include <Q' "$header" && fail "a header of the archive includes Qt"
done < <(find "$include" -name '*.h')
for target in wendrel vcl shell win; do
  grep -Eq "^add_library\(Wendrel::$target (STATIC|INTERFACE) IMPORTED\)" "$sdk/lib/cmake/Wendrel/WendrelTargets.cmake" ||
    fail "no target Wendrel::$target in the archive's package"
done
for library in "$sdk"/lib/*.a; do
  "$objdump" -h "$library" | grep '\.debug_' >/dev/null && fail "$(basename "$library") still has debug information"
done

# Packed again from the unpacked files, whose times and owner are this run's, the same bytes.
(cd "$work" && find "$name" -type f | LC_ALL=C sort | xargs python3 "$source_dir/cmake/WindowsZip.py" \
  "$work/again.zip" "$work" "$epoch") || fail "WindowsZip.py failed"
cmp -s "$archive" "$work/again.zip" || fail "the same files packed again give another archive"

# --- README.txt's example: the blocks set in under the lines that name the three files, and the
# build's commands, the block that sets SDK, with SDK set to where the archive was unpacked.
readme=$work/README.txt
tr -d '\r' <"$sdk/README.txt" >"$readme"
example=$work/example
mkdir -p "$example"
# A block: the lines set in by six spaces after the line that ends in its name and a colon (blank
# lines inside it included), the indentation taken off.
awk -v dir="$example" '
  function flush() { if (path != "") { printf "%s", body > path; close(path) } path = ""; body = ""; blank = "" }
  path != "" && /^      / { body = body blank substr($0, 7) "\n"; blank = ""; next }
  path != "" && /^$/ { blank = blank "\n"; next }
  path != "" { flush() }
  named != "" && /^      / { path = dir "/" named; body = substr($0, 7) "\n"; named = ""; next }
  !/^$/ { named = "" }
  match($0, / [A-Za-z]+\.[A-Za-z]+:$/) { named = substr($0, RSTART + 1, RLENGTH - 2) }
  END { flush() }
' "$readme"
"$source_dir/tests/install/readme-files.sh" "$source_dir/README.md" "$work/readme"
for file in CMakeLists.txt TWatchForm.layout main.cpp; do
  [ -s "$example/$file" ] || fail "README.txt shows no $file"
  diff -u "$work/readme/$file" "$example/$file" >&2 || fail "README.txt's $file is not the main README's"
done
program=$(sed -n 's/^add_executable(\([^ ]*\) .*/\1/p' "$example/CMakeLists.txt")
caption=$(sed -n "s/^  Caption = '\(.*\)'$/\1/p" "$example/TWatchForm.layout")
[ -n "$program" ] && [ -n "$caption" ] || fail "the example names no program or no caption"

awk '
  function judge() { if (!done && block ~ /(^|\n)SDK=/ && block ~ /cmake --build/) { printf "%s", block; done = 1 } block = "" }
  /^      / { block = block substr($0, 7) "\n"; next }
  { judge() }
  END { judge() }
' "$readme" >"$work/build-commands"
grep -q '^SDK=' "$work/build-commands" || fail "README.txt prints no build commands that set SDK"
sed -i "s|^SDK=.*|SDK='$sdk'|" "$work/build-commands"
(cd "$example" && bash -euo pipefail "$work/build-commands") >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the example does not build as README.txt prints it"; }
exe=$example/build/$program.exe
[ -f "$exe" ] || fail "the build gave no build/$program.exe"

# A 32-bit Windows program that needs only what Windows has.
headers=$("$objdump" -p "$exe") || fail "objdump cannot read $program.exe"
grep -q "file format pei-i386" <<<"$headers" || fail "$program.exe is not a 32-bit Windows program"
extra=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' |
  grep -vxE '(advapi32|comctl32|gdi32|kernel32|msvcrt|ole32|shell32|user32)\.dll')
[ -z "$extra" ] || fail "$program.exe needs DLLs that Windows does not have: $extra"

# --- The program under Wine, on the run's display with a window manager, which gives the keyboard
# to the window that is activated.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 30 wm_running || fail "the window manager did not start"
windows_titled() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
activate() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 && [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
exited() { ! kill -0 "$1" 2>/dev/null; }

mkdir -p "$watched"
wine "$exe" "C:\\$watched_name" >"$work/program.out" 2>"$work/program.err" &
pid=$!
pids+=($pid)
# Its form, or the report of a failed start, or its end: whichever comes first.
find_form() {
  form=$(windows_titled "$caption" | head -1)
  [ -n "$form" ] || [ -n "$(windows_titled "$program")" ] || exited "$pid"
}
within 90 find_form && [ -n "$form" ] || fail "no window titled '$caption' (the stored layout's) came up"
within 10 activate "$form" || fail "the window never got the focus"
exited "$pid" && fail "the program ended while its window was up"
xdotool key alt+F4
within 30 exited "$pid" || fail "Alt+F4 did not end the program"
wait "$pid"
status=$?
[ "$status" = 0 ] || fail "exit status $status after Alt+F4, not 0"
[ ! -s "$work/program.err" ] || fail "the program wrote to standard error while watching an existing folder"

# A folder that does not exist ends it before its form is shown: the class library's report of a
# failed start, in a message box titled with the program's name and on standard error.
wine "$exe" "C:\\$watched_name\\no-such-folder" >"$work/program.out" 2>"$work/program.err" &
pid=$!
pids+=($pid)
find_box() { box=$(windows_titled "$program" | head -1); [ -n "$box" ]; }
within 90 find_box || fail "no message box titled '$program' came up for a missing folder"
within 10 activate "$box" || fail "the message box never got the focus"
xdotool key Return
within 30 exited "$pid" || fail "the program did not end once its report was dismissed"
wait "$pid"
status=$?
[ "$status" = 1 ] || fail "exit status $status, not 1, for a missing folder"
[ "$(wc -l <"$work/program.err")" = 1 ] && grep -qE "^$program(\\.exe)?: .+" "$work/program.err" ||
  fail "not the one report '$program.exe: ...' on standard error for a missing folder"
echo "the developer archive's example builds as README.txt prints it and runs under Wine"
