# Shared by the run and test scripts: installing what a fresh Debian machine lacks, building, and
# starting an X server of our own when none is attached.

VARNOK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VARNOK_BUILD=${VARNOK_BUILD:-$VARNOK_ROOT/build}

# fontconfig itself, not only its library: fc-cache indexes the fonts when they are installed
# instead of at a program's first start.
VARNOK_BUILD_PACKAGES="cmake g++ make pkg-config libsdl2-dev libsdl2-ttf-dev libfontconfig-dev \
  libx11-dev libxrandr-dev libxtst-dev googletest libgtest-dev libgmock-dev libbenchmark-dev fontconfig fonts-dejavu-core"
# xfonts-base: the error report's message box draws with the X server's core fonts.
VARNOK_X_PACKAGES="xserver-xorg-core xserver-xorg-video-dummy xfonts-base xvfb x11-xserver-utils xdotool imagemagick"
# The install tests: the menu entry's and the manual page's checkers, dpkg-shlibdeps for the package's
# dependencies, and debootstrap for the fresh Debian the package is tried on.
VARNOK_INSTALL_PACKAGES="desktop-file-utils man-db dpkg-dev debootstrap"

# Installs those of the named packages that are missing (needs root or sudo).
install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# Builds the named targets, or everything.
build_varnok() {
    cmake -S "$VARNOK_ROOT" -B "$VARNOK_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    if [ $# -gt 0 ]; then
        cmake --build "$VARNOK_BUILD" -j"$(nproc)" --target "$@"
    else
        cmake --build "$VARNOK_BUILD" -j"$(nproc)"
    fi
}

# Starts Xorg with the dummy driver (as root) or else Xvfb on a free display, and exports DISPLAY.
# The server ends with the script.
start_virtual_display() {
    local log_dir
    log_dir=$(mktemp -d)
    local fd_file="$log_dir/display"
    if [ "$(id -u)" -eq 0 ]; then
        Xorg -config "$VARNOK_ROOT/tests/e2e/xorg-dummy.conf" -noreset -nolisten tcp \
            -logfile "$log_dir/xorg.log" -displayfd 3 3>"$fd_file" >/dev/null 2>&1 &
    else
        Xvfb -screen 0 1024x768x24 -nolisten tcp -displayfd 3 3>"$fd_file" >/dev/null 2>&1 &
    fi
    VARNOK_X_PID=$!
    trap 'kill "$VARNOK_X_PID" 2>/dev/null' EXIT
    for _ in $(seq 100); do
        [ -s "$fd_file" ] && break
        sleep 0.1
    done
    [ -s "$fd_file" ] || { echo "The virtual display did not start (log in $log_dir)" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$fd_file")"
    echo "Started a virtual display on $DISPLAY"
}
