#!/bin/bash
# The release repeats: the same sources built afresh into a second build folder give the same
# bytes, program for program (as built, with their debug information, and as released, stripped)
# and for the archive as a whole. Nothing of the time of building or of the build folder's path
# may reach them.
#
#   ReproducibleCheck.sh SOURCE_DIR BUILD_DIR ARCHIVE_NAME TOOLCHAIN BUILD_TYPE PROGRAM...
#   (each PROGRAM as a path inside the build folder: demo/WendrelDemo.exe)
#   exit 0 passed, else failed
set -uo pipefail
source_dir=$1
build_dir=$2
archive=$3
toolchain=$4
build_type=$5
shift 5
again="$build_dir/reproduce"
rm -rf "$again"
echo "Building the release again in $again"
if ! cmake -S "$source_dir" -B "$again" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
     -DCMAKE_BUILD_TYPE="$build_type" -DWENDREL_BUILD_TESTS=OFF >"$again.log" 2>&1 ||
   ! cmake --build "$again" -j "${WENDREL_REPRODUCE_JOBS:-4}" --target windows-zip >>"$again.log" 2>&1; then
  tail -20 "$again.log" >&2
  echo "FAIL: the second build failed (its log: $again.log)" >&2
  exit 1
fi
status=0
stage=${archive%.zip}
for program in "$@"; do
  for copy in "$program" "demo/$stage/$(basename "$program")"; do
    if ! cmp -s "$build_dir/$copy" "$again/$copy"; then
      echo "FAIL: $copy differs between the two builds (offset, bytes):" >&2
      cmp -l "$build_dir/$copy" "$again/$copy" | head -5 >&2
      status=1
    fi
  done
done
if ! cmp -s "$build_dir/$archive" "$again/$archive"; then
  echo "FAIL: $archive differs between the two builds" >&2
  status=1
fi
[ $status -ne 0 ] || rm -rf "$again" "$again.log"
exit $status
