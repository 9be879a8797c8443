#!/usr/bin/env bash
# Installs the component into a scratch prefix, builds the example program against it with
# find_package(Wendrel), and runs its self-test: what another project would do.
set -euo pipefail
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cmake -S "$source_dir/examples/watch-folder" -B "$work/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null
mkdir "$work/watched"
QT_QPA_PLATFORM=offscreen "$work/build/watch-folder" --self-test "$work/watched"
