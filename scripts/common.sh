# Shared by the run and test scripts: installing what a fresh Debian machine lacks, building, and
# starting an X server of our own when none is attached.

VARNOK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VARNOK_BUILD=${VARNOK_BUILD:-$VARNOK_ROOT/build}
VARNOK_SANITIZED_BUILD=${VARNOK_SANITIZED_BUILD:-$VARNOK_ROOT/build-sanitized}

# fontconfig itself, not only its library: fc-cache indexes the fonts when they are installed
# instead of at a program's first start.
VARNOK_BUILD_PACKAGES="cmake g++ make pkg-config libsdl2-dev libsdl2-ttf-dev libfontconfig-dev \
  libx11-dev libx11-xcb-dev libxext-dev libxrandr-dev libxpresent-dev libxdamage-dev libxtst-dev libpng-dev googletest libgtest-dev libgmock-dev libbenchmark-dev fontconfig \
  fonts-dejavu-core"
# xfonts-base: the error report's message box draws with the X server's core fonts.
VARNOK_X_PACKAGES="xserver-xorg-core xserver-xorg-video-dummy xfonts-base xvfb x11-xserver-utils xdotool imagemagick"
# The run script's tour draws its charts of the gamma ramp with gnuplot; a test draws one too.
VARNOK_X_PACKAGES="$VARNOK_X_PACKAGES gnuplot-nox"
# The window manager that the loss tests take the screen away through, as a user's desktop does.
VARNOK_X_PACKAGES="$VARNOK_X_PACKAGES openbox"
# The install tests: the menu entry's and the manual page's checkers, dpkg-shlibdeps for the package's
# dependencies, and debootstrap for the fresh Debian the package is tried on.
VARNOK_INSTALL_PACKAGES="desktop-file-utils man-db dpkg-dev debootstrap"

# The Wayland desktop: the client library, its scanner and the protocols' XML (the gamma protocol's is
# shipped only in the Rust crate's package).
VARNOK_BUILD_PACKAGES="$VARNOK_BUILD_PACKAGES libwayland-dev libwayland-bin wayland-protocols librust-wayland-protocols-dev"
# The test compositor with a real ramp, built with the tests wherever they are configured: wlroots
# 0.15, its pixman renderer, libdrm's format codes and xkbcommon for its keyboard.
VARNOK_BUILD_PACKAGES="$VARNOK_BUILD_PACKAGES libwlroots-dev libpixman-1-dev libdrm-dev libxkbcommon-dev"
# The Wayland tests: sway headless (with Xwayland) as a compositor without gamma, wtype for keys and
# grim for pictures. They also use xhost (among the X packages) to let root into Xwayland, and
# setpriv (util-linux) to run sway as nobody.
VARNOK_WAYLAND_PACKAGES="sway xwayland wtype grim"

# The fuzzer of the backdrop's load path: clang with libFuzzer and the sanitizers' runtimes.
VARNOK_FUZZ_PACKAGES="clang libclang-rt-dev"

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

# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in a build tree of its own
# and runs the tests there (the package test aside: it packs the same files as the plain build).
# Allocations are traced with the slow unwinder, so that the suppressions see whole stacks.
# Every process writes its reports into one folder, so that a report from a program that was
# expected to fail, or from a child of a test, still fails the run.
run_sanitized_tests() {
    cmake -S "$VARNOK_ROOT" -B "$VARNOK_SANITIZED_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_SANITIZE=ON >/dev/null
    cmake --build "$VARNOK_SANITIZED_BUILD" -j"$(nproc)"
    local reports="$VARNOK_SANITIZED_BUILD/sanitizer-reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    local status=0
    ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:fast_unwind_on_malloc=0" \
        LSAN_OPTIONS="suppressions=$VARNOK_ROOT/tests/sanitizers/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1" \
        ctest --test-dir "$VARNOK_SANITIZED_BUILD" --output-on-failure -j2 -LE package || status=$?
    if compgen -G "$reports/*" >/dev/null; then
        echo "The sanitizers reported:" >&2
        cat "$reports"/* >&2
        return 1
    fi
    return "$status"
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
