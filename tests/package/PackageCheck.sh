#!/usr/bin/env bash
# The Debian packages as a user gets them: builds them with `make package`, installs both on this
# machine with dpkg, checks that they hold exactly what the install rules put in, starts the
# installed program from its menu entry on a real X server until its window shows, runs the
# installed command without a display until it reports a change, builds the example program
# and the README's against the installed development package with find_package(Wendrel), and removes both again,
# checking that nothing of theirs is left behind.
#
#   PackageCheck.sh SOURCE_DIR    exit 0 passed, 77 skipped (no root, tools missing), else failed
#
# The machine is shared: one run at a time installs (a lock in /tmp), a run that fails halfway
# removes what it installed, and a run killed outright is cleaned up by the next one.
set -uo pipefail
source_dir=$(cd "$1" && pwd)
release_dir=$source_dir/build/release
packages=(wendrel-demo libwendrel-dev)
lock=/tmp/wendrel-package-test.lock
marker=/tmp/wendrel-package-test.installed

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  [ -s "${work:-}/program.log" ] && { echo "--- program's output:" >&2; cat "$work/program.log" >&2; }
  exit 1
}

if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  skip "installing packages needs root or passwordless sudo"
fi
for tool in dpkg dpkg-query flock Xvfb xdotool make cmake ninja; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages: dpkg util-linux xvfb xdotool make cmake ninja-build)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrel-package.XXXXXX")
pids=()
installed=0

# dpkg as root, waiting while another package manager (an engineer's apt-get) holds its lock.
dpkg_root() {
  local deadline=$((SECONDS + 600)) out status
  while :; do
    out=$("${as_root[@]}" dpkg "$@" 2>&1)
    status=$?
    if [ "$status" -ne 0 ] && grep -q 'locked by another process' <<<"$out" && [ $SECONDS -lt $deadline ]; then
      # How often to look again: the holder tells nobody when it lets go, so trying is the only look.
      sleep 2
      continue
    fi
    printf '%s\n' "$out"
    return "$status"
  done
}
# Installed, or half way there: anything that dpkg would have to remove.
present() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || return 1
  [ -n "$status" ] && [ "$status" != not-installed ] && [ "$status" != config-files ]
}
remove_packages() {
  local p left=()
  for p in "${packages[@]}"; do present "$p" && left+=("$p"); done
  [ "${#left[@]}" -eq 0 ] || dpkg_root --purge --force-remove-reinstreq "${left[@]}" >/dev/null
}
cleanup() {
  local i
  # Output may have nowhere to go (a reader that went away): the cleaning must go on regardless.
  trap '' PIPE
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" && wait "${pids[i]}"
  done 2>/dev/null
  if [ "$installed" = 1 ]; then
    echo "removing the packages this run installed" >&2
    remove_packages && rm -f "$marker"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE

# `within SECONDS COMMAND...`: the end-to-end scripts' poll of a condition.
source "$source_dir/tests/support/within.sh"

# --- Build them as a user does. The make running this test must not hand its job slots on.
started=$SECONDS
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$source_dir" --no-print-directory package \
  >"$work/package.log" 2>&1 || { cat "$work/package.log" >&2; fail "make package failed"; }
grep -E '^[EWI]: ' "$work/package.log"
echo "make package: $((SECONDS - started)) s"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
[ -n "$version" ] || fail "no project version in $release_dir/CMakeCache.txt"
# Copies, so that another `make package` in this tree cannot swap them under the test.
for p in "${packages[@]}"; do
  deb=$source_dir/build/${p}_${version}_${arch}.deb
  [ -f "$deb" ] || fail "make package made no $deb"
  cp "$deb" "$work/$p.deb"
  echo "$p: $(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
done

# --- What the packages say about themselves.
field() { dpkg-deb -f "$work/$1.deb" "$2"; }
# One holder throughout: the licence's, the packages' maintainer at an address, and the one their
# copyright file names. Neither names a homepage or a bug address, which the project does not have.
holder=$(sed -n 's/^Copyright (c) [0-9, -]* //p' "$source_dir/LICENSE")
[ -n "$holder" ] || fail "LICENSE names no copyright holder"
address_form='^ <[^<>@ ]+@[^<>@ ]+>$'
for p in "${packages[@]}"; do
  maintainer=$(field "$p" Maintainer)
  [ "${maintainer%% <*}" = "$holder" ] && [[ "${maintainer#"$holder"}" =~ $address_form ]] ||
    fail "$p has the maintainer '$maintainer', not $holder at an address"
  dpkg-deb --fsys-tarfile "$work/$p.deb" | tar -xO "./usr/share/doc/$p/copyright" |
    grep -x "Copyright: [0-9, -]* $holder" >/dev/null || fail "$p's copyright file does not name $holder as the holder"
  for absent in Homepage Bugs; do
    [ -z "$(field "$p" "$absent")" ] || fail "$p names a $absent, '$(field "$p" "$absent")'"
  done
done
for p in "${packages[@]}"; do
  [ "$(field "$p" Package)" = "$p" ] || fail "$p.deb is named $(field "$p" Package)"
  [ "$(field "$p" Version)" = "$version" ] || fail "$p has version '$(field "$p" Version)', not $version"
  [ "$(field "$p" Architecture)" = "$arch" ] || fail "$p is built for '$(field "$p" Architecture)'"
  # A synopsis, then a long description of at least two lines.
  [ "$(field "$p" Description | sed -n '3p')" != "" ] || fail "$p has no long description"
done
[ "$(field wendrel-demo Section)" = utils ] || fail "wendrel-demo is in section '$(field wendrel-demo Section)'"
[ "$(field libwendrel-dev Section)" = libdevel ] || fail "libwendrel-dev is in section '$(field libwendrel-dev Section)'"
# Computed from the program's binary, plus what the CMake package looks up for a consumer.
for dep in libc6 libstdc++6 libqt6core6 libqt6widgets6 qt6-qpa-plugins; do
  field wendrel-demo Depends | tr ',' '\n' | grep "^ *$dep\b" >/dev/null || fail "wendrel-demo does not depend on $dep: $(field wendrel-demo Depends)"
done
field libwendrel-dev Depends | tr ',' '\n' | grep '^ *qt6-base-dev\b' >/dev/null || fail "libwendrel-dev does not depend on qt6-base-dev"

# What the install rules put in, component by component, as paths under /.
for p in "${packages[@]}"; do
  case $p in wendrel-demo) component=demo ;; libwendrel-dev) component=dev ;; esac
  DESTDIR="$work/stage-$p" cmake --install "$release_dir" --component "$component" >/dev/null \
    || fail "installing the $component component failed"
  (cd "$work/stage-$p" && find . -mindepth 1 | sed 's|^\.||' | sort) >"$work/$p.expected"
done

# --- One run at a time on this machine: the packages are installed system-wide.
[ -e "$lock" ] || (umask 022 && : >"$lock") 2>/dev/null
exec 9<"$lock" || fail "cannot open the lock $lock"
if ! flock -n 9; then
  echo "waiting for another run to finish with the packages"
  flock -w 900 9 || fail "another run held $lock for 15 minutes"
fi
if [ -e "$marker" ]; then
  # A run that held the lock before was killed before it could remove what it installed.
  echo "removing the packages a killed run left installed"
  remove_packages || fail "cannot remove the packages a killed run left installed"
  rm -f "$marker" || fail "cannot remove $marker"
fi
for p in "${packages[@]}"; do
  present "$p" && skip "$p is installed on this machine; the test installs and removes it itself, so remove it first (sudo apt remove ${packages[*]})"
done

: >"$marker" || fail "cannot write $marker"
installed=1
dpkg_root -i "$work/wendrel-demo.deb" "$work/libwendrel-dev.deb" >"$work/dpkg-install.log" \
  || { cat "$work/dpkg-install.log" >&2; fail "dpkg -i failed"; }
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p")" = installed ] || fail "$p is not installed after dpkg -i"
  dpkg -L "$p" | grep -vx '/\.' | sort >"$work/$p.listed"
  diff -u "$work/$p.expected" "$work/$p.listed" >"$work/$p.diff" \
    || fail "dpkg -L $p differs from what the install rules put in (- rules, + package): $(cat "$work/$p.diff")"
  while IFS= read -r path; do
    [ -e "$path" ] || fail "$p lists $path, which is not there"
  done <"$work/$p.listed"
done

# --- The installed program, started the way the desktop's menu starts it.
entry=/usr/share/applications/wendrel-demo.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = /usr/bin/WendrelDemo ] || fail "the menu entry starts '$exec_line', not /usr/bin/WendrelDemo"
[ "$(dpkg-query -S /usr/bin/WendrelDemo 2>/dev/null)" = "wendrel-demo: /usr/bin/WendrelDemo" ] \
  || fail "/usr/bin/WendrelDemo does not belong to wendrel-demo"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "the installed menu entry is not valid"
fi

# What outlives a killed run must not hold the lock: the children get no copy of it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" 9<&- &
pids+=($!)
within 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
(
  cd "$work" || exit 1
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
  DISPLAY=":$(head -1 "$work/display")" exec $exec_line
) >"$work/program.log" 2>&1 9<&- &
program_pid=$!
pids+=($program_pid)
find_window() {
  window=$(DISPLAY=":$(head -1 "$work/display")" xdotool search --onlyvisible --pid "$program_pid" \
             --name '^Norlith Wendrel Demo$' 2>/dev/null | head -1)
  [ -n "$window" ]
}
within 60 find_window || fail "the installed program showed no window titled 'Norlith Wendrel Demo'"
kill -0 "$program_pid" 2>/dev/null || fail "the installed program ended after showing its window"
echo "the installed program showed its window"

# --- The installed command, as a script runs it: no display, its output a file.
[ "$(dpkg-query -S /usr/bin/wendrel-watch 2>/dev/null)" = "wendrel-demo: /usr/bin/wendrel-watch" ] \
  || fail "/usr/bin/wendrel-watch does not belong to wendrel-demo"
mkdir "$work/commanded"
(
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  exec /usr/bin/wendrel-watch --count 1 --timeout 120 "$work/commanded"
) >"$work/watch.out" 2>"$work/watch.err" 9<&- &
watch_pid=$!
pids+=($watch_pid)
probes=0
# Files made one after another until the command, once watching, reports one.
made_and_reported() {
  probes=$((probes + 1))
  : >"$work/commanded/probe$probes"
  [ -s "$work/watch.out" ]
}
within 60 made_and_reported || fail "the installed wendrel-watch reported nothing: $(cat "$work/watch.err")"
wait "$watch_pid"
watch_status=$?
unset 'pids[-1]'
[ "$watch_status" = 0 ] || fail "the installed wendrel-watch ended with $watch_status after --count 1: $(cat "$work/watch.err")"
grep -Eqx "created	$work/commanded/probe[0-9]+" "$work/watch.out" \
  || fail "the installed wendrel-watch printed '$(cat "$work/watch.out")'"
# Its ready line, and nothing more.
[ "$(cat "$work/watch.err")" = "Watching 1 folder." ] \
  || fail "the installed wendrel-watch wrote to standard error: $(cat "$work/watch.err")"
echo "the installed wendrel-watch reported a change without a display"

# --- Another project builds against the installed development package, and nothing else.
env -u CMAKE_PREFIX_PATH cmake -S "$source_dir/examples/watch-folder" -B "$work/example" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/example.log" 2>&1 \
  || { cat "$work/example.log" >&2; fail "the example does not configure against the installed package"; }
found=$(sed -n 's/^Wendrel_DIR:PATH=//p' "$work/example/CMakeCache.txt")
[ "$found" = "/usr/lib/$multiarch/cmake/Wendrel" ] || fail "the example found Wendrel in '$found'"
cmake --build "$work/example" >>"$work/example.log" 2>&1 \
  || { cat "$work/example.log" >&2; fail "the example does not build against the installed package"; }
mkdir "$work/watched"
QT_QPA_PLATFORM=offscreen "$work/example/watch-folder" --self-test "$work/watched" \
  || fail "the example built against the installed package failed its self-test"
# The README's example, as printed, against the installed package and nothing else.
env -u CMAKE_PREFIX_PATH "$source_dir/tests/install/readme-example.sh" "$source_dir" "$work" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF || fail "the README's example against the installed package"

# --- Removed again, with nothing of theirs left.
for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" && wait "${pids[i]}"; done 2>/dev/null
pids=()
dpkg_root -r libwendrel-dev wendrel-demo >"$work/dpkg-remove.log" 2>&1 \
  || { cat "$work/dpkg-remove.log" >&2; fail "dpkg -r failed"; }
grep -i 'warning' "$work/dpkg-remove.log" && fail "dpkg -r warned"
installed=0
rm -f "$marker"
for p in "${packages[@]}"; do
  present "$p" && fail "$p is still installed after dpkg -r"
  while IFS= read -r path; do
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      # Directories that other packages share stay; one that only ours had must go.
      dpkg-query -S "$path" >/dev/null 2>&1 || fail "dpkg -r $p left the directory $path"
    elif [ -e "$path" ] || [ -L "$path" ]; then
      fail "dpkg -r $p left $path"
    fi
  done <"$work/$p.listed"
done
echo "installed, checked and removed ${packages[*]} $version in $((SECONDS - started)) s"
