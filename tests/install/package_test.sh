#!/usr/bin/env bash
# The Debian package on a fresh machine: builds the .deb with CPack, makes a minimal Debian in a
# chroot, lets apt install the package with what it depends on, runs the installed program on an Xorg
# with the dummy driver outside the chroot, purges the package and checks that nothing of it remains.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR (as root: debootstrap, chroot and Xorg need it)
set -euo pipefail
# debootstrap and chroot live in sbin, which a shell that became root with su or sudo may not search.
export PATH=$PATH:/usr/sbin:/sbin

mirror=${VARNOK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=bookworm

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "[$(date +%T)] $*"; }

# Ends the installed program and its group, then fails with what it printed.
fail_program() {
    kill -KILL -- -"$program" 2>/dev/null || true
    fail "the program $1; it printed: $(cat "$work/varnok.out")"
}

# Runs a command in the chroot with a clean environment, as a root shell would have it, and ends it
# after LIMIT seconds: a network that stops answering must not hold the test until CTest's timeout.
in_root_within() {
    local limit=$1
    shift
    timeout "$limit" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
in_root() { in_root_within 60 "$@"; }

# Every path in the chroot but the kernel's and the scratch space's, one a line.
snapshot() {
    (cd "$root" && find . \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./tmp \) -prune -o -print) \
        | LC_ALL=C sort
}

# The part that needs /proc and the X socket mounted in the chroot. It runs in a mount namespace of its
# own, so that the mounts end with it, however it ends, and removing the chroot never reaches the
# host's /proc or /tmp/.X11-unix.
inside() {
    root=$1
    work=$2
    mount -t proc proc "$root/proc"
    mkdir -p "$root/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    cp "$work/varnok.deb" "$root/tmp/varnok.deb"
    chmod 644 "$root/tmp/varnok.deb"

    step "apt installs the package and what it depends on"
    in_root_within 300 apt-get install -y -q /tmp/varnok.deb >"$work/apt-install.log" 2>&1 \
        || fail "apt-get install failed; see $work/apt-install.log"
    echo "  packages set up: $(grep -c '^Setting up ' "$work/apt-install.log")"

    # The state to come back to: everything the package needs, and not the package.
    in_root dpkg --purge varnok >/dev/null
    snapshot >"$work/before.txt"
    in_root_within 120 apt-get install -y -q /tmp/varnok.deb >>"$work/apt-install.log" 2>&1 \
        || fail "the second apt-get install failed; see $work/apt-install.log"
    in_root dpkg -L varnok >"$work/package-files.txt"

    step "the installed program runs on $display"
    [ "$(in_root readlink -f /usr/bin/varnok)" = /usr/lib/varnok/varnok ] || fail "/usr/bin/varnok does not lead to /usr/lib/varnok/varnok"
    local desktop_mode
    desktop_mode=$(xrandr -d "$display" | head -n1)
    mkdir -p "$root/tmp/home"
    # A group of its own, so that the message box's process of an error goes with it when it is killed.
    setsid chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp/home DISPLAY="$display" /usr/bin/varnok \
        >"$work/varnok.out" 2>&1 &
    program=$!
    trap 'kill -KILL -- -"$program" 2>/dev/null || true' EXIT
    local taken=false
    for _ in $(seq 200); do
        kill -0 "$program" 2>/dev/null || break
        if xrandr -d "$display" | head -n1 | grep -q 'current 640 x 480'; then
            taken=true
            break
        fi
        sleep 0.1
    done
    $taken || fail_program "did not take the screen at 640 x 480"
    # A backdrop it cannot read is reported right after the mode is set, and its message box then waits
    # for a click: give the report time to come.
    sleep 3
    kill -0 "$program" 2>/dev/null || fail_program "ended by itself"
    ! grep -q 'varnok: error' "$work/varnok.out" || fail_program "reported an error"
    kill -TERM "$program"
    for _ in $(seq 100); do
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program" 2>/dev/null && fail_program "did not end within 10 s of SIGTERM"
    local status=0
    wait "$program" || status=$?
    [ "$status" -eq 0 ] || fail_program "ended with status $status on SIGTERM"
    [ "$(xrandr -d "$display" | head -n1)" = "$desktop_mode" ] || fail "the desktop's mode did not come back"
    echo "  took the screen at 640 x 480, ended with status 0 on SIGTERM, gave the mode back"

    step "apt purges the package"
    in_root_within 120 apt-get purge -y -q varnok >"$work/apt-purge.log" 2>&1 \
        || fail "apt-get purge failed; see $work/apt-purge.log"
    snapshot >"$work/after.txt"
    if ! diff "$work/before.txt" "$work/after.txt" >"$work/left.diff"; then
        fail "the machine differs from before the install:
$(cat "$work/left.diff")"
    fi
    # A path of the package may only remain as a directory another package owns.
    local left=""
    while read -r path; do
        [ "$path" = /. ] && continue
        [ -e "$root$path" ] || [ -L "$root$path" ] || continue
        if [ -d "$root$path" ] && [ ! -L "$root$path" ] && in_root dpkg -S "$path" >/dev/null 2>&1; then
            continue
        fi
        left+="$path"$'\n'
    done <"$work/package-files.txt"
    [ -z "$left" ] || fail "the purge left the package's paths: $left"
    echo "  nothing of the package's $(wc -l <"$work/package-files.txt") paths remains; the file list matches the one before"
}

if [ "${1:-}" = --inside ]; then
    display=$4
    inside "$2" "$3"
    exit 0
fi

build=$(realpath "$1")
source_dir=$(realpath "$2")
[ "$(id -u)" -eq 0 ] || fail "the package test needs root: debootstrap, chroot and Xorg"
for tool in cpack debootstrap dpkg-deb dpkg-shlibdeps unshare Xorg xrandr; do
    command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/test installs what the tests need)"
done

work=$build/package-test
root=$work/root
rm -rf "$work"
mkdir -p "$work"
SECONDS=0

step "CPack makes the package"
# CPack's install rewrites the build's list of installed files; keep the list of the user's own
# install, which the README's removal reads.
manifest=$build/install_manifest.txt
[ -e "$manifest" ] && cp -p "$manifest" "$work/manifest"
status=0
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || status=$?
if [ -e "$work/manifest" ]; then cp -p "$work/manifest" "$manifest"; else rm -f "$manifest"; fi
[ "$status" -eq 0 ] || fail "cpack failed; see $work/cpack.log"
deb=$(find "$work/cpack" -maxdepth 1 -name 'varnok_*.deb' | head -n1)
[ -n "$deb" ] || fail "cpack made no varnok_*.deb; see $work/cpack.log"
cp "$deb" "$work/varnok.deb"
echo "  $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
echo "  Recommends: $(dpkg-deb -f "$deb" Recommends)"

step "debootstrap makes a fresh $suite from $mirror"
timeout 300 debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 \
    || fail "debootstrap failed; see $work/debootstrap.log"

step "Xorg with the dummy driver starts outside the chroot"
source "$source_dir/scripts/common.sh"
start_virtual_display >/dev/null
trap 'kill "$VARNOK_X_PID" 2>/dev/null || true' EXIT

unshare --mount --propagation private bash "$0" --inside "$root" "$work" "$DISPLAY"
rm -rf "$root"
echo "The package installs, runs and purges cleanly on a fresh $suite (${SECONDS} s)"
