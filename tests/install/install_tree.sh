#!/usr/bin/env bash
# Installs the build into a new prefix with cmake --install and checks the tree a user gets: the
# program and its backdrop together, a relative link on the PATH that still finds them after the
# tree is moved, the menu entry, both icons and the manual page, and nothing else.
# Usage: install_tree.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# cmake --install rewrites the build's list of installed files; keep the list of the user's own
# install, which the README's removal reads.
manifest=$build/install_manifest.txt
[ -e "$manifest" ] && cp -p "$manifest" "$work/manifest"
status=0
cmake --install "$build" --prefix "$work/first" >/dev/null || status=$?
if [ -e "$work/manifest" ]; then cp -p "$work/manifest" "$manifest"; else rm -f "$manifest"; fi
[ "$status" -eq 0 ] || fail "cmake --install failed"

expected="bin/varnok
lib/varnok/BackDrop.bmp
lib/varnok/varnok
share/applications/varnok.desktop
share/icons/hicolor/16x16/apps/varnok.png
share/icons/hicolor/32x32/apps/varnok.png
share/man/man6/varnok.6.gz"
actual=$(cd "$work/first" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ from the expected list:
$(diff <(echo "$expected") <(echo "$actual"))"

# Moved elsewhere, as a package's staged tree is: the link must not point into the first prefix.
mv "$work/first" "$work/moved"
prefix=$work/moved
[ -L "$prefix/bin/varnok" ] || fail "bin/varnok is not a link"
target=$(readlink "$prefix/bin/varnok")
case "$target" in /*) fail "bin/varnok links to the absolute path $target" ;; esac
[ "$(realpath "$prefix/bin/varnok")" = "$prefix/lib/varnok/varnok" ] || fail "bin/varnok resolves to $(realpath "$prefix/bin/varnok")"
[ -x "$prefix/lib/varnok/varnok" ] || fail "the program is not executable"
# The program looks for the backdrop in the directory its link resolves to.
cmp -s "$(dirname "$(realpath "$prefix/bin/varnok")")/BackDrop.bmp" "$build/BackDrop.bmp" || fail "BackDrop.bmp is not beside the program"

cmp -s "$prefix/share/applications/varnok.desktop" "$source_dir/desktop/varnok.desktop" || fail "the desktop entry differs"
for size in 16x16 32x32; do
    cmp -s "$prefix/share/icons/hicolor/$size/apps/varnok.png" "$build/icons/$size/apps/varnok.png" || fail "the $size icon differs"
done
gzip -dc "$prefix/share/man/man6/varnok.6.gz" | cmp -s - "$source_dir/docs/varnok.6" || fail "the manual page differs"
echo "cmake --install gives the expected tree, and its link survives a move"
