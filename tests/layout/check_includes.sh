#!/usr/bin/env bash
# Keeps the platform layer's folders to what each may see, given the source root: X headers only in
# platform/x11 and Wayland's only in platform/wayland (and tests, bench, tools: clients of their
# own), no toolkit in x11, wayland, desktop or common, no layer header in app, display or gamma (but the layer's face in main.cpp), a small
# platform/ top and no include cycle in the layer; sdl, common and desktop reach no desktop system's
# or ramp source's folder and read no variable that names a desktop system's display. Exits 1 with
# file:line for each finding.
set -u

root=${1:-}
if [ -z "$root" ] || [ ! -d "$root/platform" ]; then
    echo "usage: $0 SOURCE_ROOT (a tree with a platform/ folder)" >&2
    exit 2
fi
cd "$root" || exit 2

# Build trees hold generated sources that are nobody's to move; any folder with a CMake cache is one.
build_dirs=$(find . -name .git -prune -o -name CMakeCache.txt -print | sed 's|^\./||; s|/CMakeCache.txt$||')

sources=$(find . \( -name '.*' ! -name . \) -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
    -o -name '*.cxx' -o -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' -o -name '*.inl' \
    -o -name '*.ipp' -o -name '*.inc' \) -print | sed 's|^\./||' | sort |
    awk -v builds="$build_dirs" '
        BEGIN { n = split(builds, b, "\n") }
        { for (i = 1; i <= n; ++i) if (b[i] != "" && index($0, b[i] "/") == 1) next; print }')

findings=$(
    {
        # Files directly at platform/'s top: the layer's face and its CMakeLists.txt, nothing more.
        top=0
        for f in platform/*; do [ -f "$f" ] && top=$((top + 1)); done
        if [ "$top" -gt 3 ]; then
            for f in platform/*; do [ -f "$f" ] && echo "$f: one of $top files at platform/'s top, where three at most belong"; done
        fi

        # A desktop system's own words (the variables that name its display) are its folder's to
        # read, not the toolkit's or the pure parts'.
        for f in $(printf '%s\n' "$sources" | grep -E '^platform/(sdl|common|desktop)/'); do
            grep -nHE '"(WAYLAND_DISPLAY|WAYLAND_SOCKET|DISPLAY)"' "$f" | sed 's/$/  <- names a desktop system'"'"'s display outside its folder/'
        done
        if [ -n "$sources" ]; then
            printf '%s\n' "$sources" | tr '\n' '\0' |
                xargs -0 grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' /dev/null
        fi | awk '
            # file:line:text; a file name with a colon in it is not expected in this tree.
            {
                first = index($0, ":"); file = substr($0, 1, first - 1); rest = substr($0, first + 1)
                second = index(rest, ":"); line = substr(rest, 1, second - 1); text = substr(rest, second + 1)
                if (!match(text, /[<"][^>"]*[>"]/)) next
                name = substr(text, RSTART, RLENGTH)
                where = file ":" line ": "
                x11 = name ~ /^[<"]X11\//
                sdl = name ~ /^[<"]SDL/ || name ~ /SDL_/
                wayland = name ~ /^[<"]wayland-/ || name ~ /-client-protocol\.h[>"]$/
                layer = name ~ /^"platform\//
                pure = file ~ /^platform\/(desktop|common)\//
                if (x11 && !pure && file !~ /^(platform\/x11|tests|bench|tools)\//)
                    print where "includes " name " outside platform/x11/"
                if (wayland && !pure && file !~ /^(platform\/wayland|tests|bench|tools)\//)
                    print where "includes " name " outside platform/wayland/"
                if (sdl && file ~ /^platform\/(x11|wayland)\//)
                    print where "includes the toolkit header " name " in " substr(file, 1, index(substr(file, 10), "/") + 9)
                if ((sdl || x11 || wayland) && pure)
                    print where "includes " name ", and this folder is to stay free of SDL and X"
                # The toolkit and the pure parts meet a desktop system or a ramp source only
                # through the boundary in desktop/; which one runs is for layer.cpp to choose.
                if (name ~ /^"platform\/(x11|wayland|gnome|win32)\// && file ~ /^platform\/(sdl|common|desktop)\//)
                    print where "includes " name ": a desktop system or ramp source is reached only through platform/desktop/"
                # main.cpp starts the process, where the program meets its layer: it makes the
                # layer, and sees nothing else of it.
                if (layer && file ~ /^(app|display|gamma)\// && !(file == "app/main.cpp" && name == "\"platform/layer.h\""))
                    print where "includes " name " from outside the layer"
                if (layer && file ~ /^platform\//) {
                    to = substr(name, 2, length(name) - 2)
                    if (!(file in edges)) order[++files] = file
                    edges[file] = edges[file] " " to
                    at[file, to] = line
                }
            }
            # A depth-first walk; an edge back to a file still on the path closes a cycle.
            function walk(file, depth,    kids, n, i, to, j, cycle) {
                state[file] = 1
                path[depth] = file
                n = split(edges[file], kids, " ")
                for (i = 1; i <= n; ++i) {
                    to = kids[i]
                    if (state[to] == 1) {
                        cycle = to
                        for (j = depth; j >= 1 && path[j] != to; --j) cycle = path[j] " -> " cycle
                        cycle = to " -> " cycle
                        print file ":" at[file, to] ": closes the include cycle " cycle
                    } else if (state[to] == 0 && (to in edges)) {
                        walk(to, depth + 1)
                    }
                }
                state[file] = 2
            }
            END { for (k = 1; k <= files; ++k) if (state[order[k]] == 0) walk(order[k], 1) }'
    }
)

if [ -n "$findings" ]; then
    echo "The layer's include rules are broken in $(pwd):"
    printf '%s\n' "$findings"
    exit 1
fi
exit 0
