#!/usr/bin/env bash
# The README's "Use the component in your own program", built exactly as printed (its files as
# readme-files.sh takes them out), against an installed component, and run as a user would run it.
#
#   readme-example.sh SOURCE_DIR WORK_DIR [CMAKE_ARGUMENT...]    exit 0 passed, else failed
set -euo pipefail
source_dir=$1
work=$2
shift 2
fail() { echo "FAIL: README example: $*" >&2; exit 1; }
example=$work/readme-example

"$source_dir/tests/install/readme-files.sh" "$source_dir/README.md" "$example"
for file in CMakeLists.txt TWatchForm.layout main.cpp; do
  [ -s "$example/$file" ] || fail "the README shows no $file"
done
program=$(sed -n 's/^add_executable(\([^ ]*\) .*/\1/p' "$example/CMakeLists.txt")
[ -n "$program" ] || fail "its CMakeLists.txt adds no program"

cmake -S "$example" -B "$example/build" -G Ninja "$@" >"$work/readme-example.log" 2>&1 \
  || { cat "$work/readme-example.log" >&2; fail "does not configure"; }
cmake --build "$example/build" >>"$work/readme-example.log" 2>&1 \
  || { cat "$work/readme-example.log" >&2; fail "does not build"; }

# Its form is made from the stored layout before the watch starts: a folder it cannot watch is
# then what ends it, reported as the class library reports a failed start.
status=0
QT_QPA_PLATFORM=offscreen "$example/build/$program" "$work/no-such-folder" >/dev/null 2>"$work/readme-example.err" \
  || status=$?
[ "$status" = 1 ] || fail "exit status $status, not 1, for a missing folder: $(cat "$work/readme-example.err")"
grep -qx "$program: No file or folder of that name exists\..*" "$work/readme-example.err" \
  || fail "no report of the missing folder: $(cat "$work/readme-example.err")"
[ "$(wc -l <"$work/readme-example.err")" = 1 ] || fail "more than the one report: $(cat "$work/readme-example.err")"

# With no display to show its window on: the class library's message and exit status 1.
mkdir -p "$work/readme-watched"
"$source_dir/tests/demo/NoDisplay.sh" "$example/build/$program" "$work/readme-watched" >/dev/null \
  || fail "with no display"
echo "the README's example builds and runs as printed"
