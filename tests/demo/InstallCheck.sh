#!/bin/bash
# Installs the demonstration program's part of the build into a scratch prefix and checks that a
# desktop's application menu finds it: the program, its desktop entry, and its icon at every size.
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/wendrel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" --component demo >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$prefix/bin/WendrelDemo" ] || fail "no program in bin"
entry=$prefix/share/applications/wendrel-demo.desktop
[ -f "$entry" ] || fail "no desktop entry"
for size in 16 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/wendrel-demo.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  head -c 24 "$icon" | od -An -tx1 | tr -d ' \n' | grep -q "^89504e470d0a1a0a0000000d49484452$(printf %08x "$size")$(printf %08x "$size")" \
    || fail "the ${size}x${size} icon is no PNG of that size"
done
grep -qx 'Type=Application' "$entry" || fail "entry is no application"
grep -qx 'Name=Norlith Wendrel Demo' "$entry" || fail "entry has the wrong name"
grep -qx 'Icon=wendrel-demo' "$entry" || fail "entry names another icon"
# One main category, as freedesktop.org's desktop menu rules ask, with additional ones after it.
grep -qx 'Categories=Utility;[A-Za-z;]*' "$entry" || fail "entry's categories: $(grep Categories "$entry")"
main=$(sed -n 's/^Categories=//p' "$entry" | tr ';' '\n' | grep -cxE 'AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility')
[ "$main" = 1 ] || fail "entry names $main main categories"
# The entry starts the program where it was installed, whatever the prefix.
grep -qx "Exec=$prefix/bin/WendrelDemo" "$entry" || fail "entry does not start the installed program"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
echo "installed: program, desktop entry, icons 16, 32, 48, 64, 128 and 256"
