#!/usr/bin/env bash
# Installs the component into a scratch prefix, builds the example program against it with
# find_package(Wendrel), and runs its self-test: what another project would do. Then the README's
# example, built as printed.
set -euo pipefail
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null

# What is installed is public: no private header, no header that needs Qt or one that was not
# installed with it, and the targets under the names the tree itself uses.
include=$work/prefix/include/wendrel
status=0
while IFS= read -r header; do
  case $header in *Private.h) echo "private header installed: ${header#"$include"/}"; status=1 ;; esac
  while IFS= read -r included; do
    [ -f "$include/$included" ] || { echo "${header#"$include"/} includes $included, which is not installed"; status=1; }
  done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$header")
  grep -Hn '^#include <Q' "$header" && status=1
done < <(find "$include" -name '*.h')
targets=$(find "$work/prefix" -name WendrelTargets.cmake)
for target in wendrel vcl shell win; do
  grep -q "^add_library(Wendrel::$target STATIC IMPORTED)" "$targets" \
    || grep -q "^add_library(Wendrel::$target INTERFACE IMPORTED)" "$targets" \
    || { echo "no target Wendrel::$target in the installed package"; status=1; }
done
[ "$status" = 0 ] || exit 1

cmake -S "$source_dir/examples/watch-folder" -B "$work/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null
mkdir "$work/watched"
QT_QPA_PLATFORM=offscreen "$work/build/watch-folder" --self-test "$work/watched"

# The README's own example, as printed, against the same installed copy.
"$source_dir/tests/install/readme-example.sh" "$source_dir" "$work" -DCMAKE_PREFIX_PATH="$work/prefix"
