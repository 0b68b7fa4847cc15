#!/usr/bin/env bash
# The plain build on a newcomer's machine, which has a C++ compiler and
# CMake and nothing else: in a private mount namespace (so only as root)
# GoogleTest, clang, lld, mingw-w64, DOSBox, valgrind and strace are hidden.
# Configuring must name each part it skips, and building must make the
# three programs, which then convert the sample. Exit 77: skipped.
set -euo pipefail
source=$1
if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: hiding the tools needs root and a mount namespace"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export source work
unshare --mount --propagation private bash -euo pipefail -c '
    empty=$(mktemp -d)
    hide() {
        for p in "$@"; do
            [ -e "$p" ] || continue
            if [ -d "$p" ]; then mount --bind "$empty" "$p"; else mount --bind /dev/null "$p"; fi
        done
    }
    # What libgtest-dev installs: headers, libraries, its CMake files.
    hide /usr/include/gtest /usr/include/gmock /usr/lib/*/cmake/GTest /usr/lib/*/libgtest*.a /usr/lib/*/libgmock*.a \
         /usr/src/googletest
    for tool in clang++ clang++-14 wasm-ld wasm-ld-14 x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ dosbox valgrind strace zip mandoc; do
        hide "$(command -v "$tool" || true)"
    done
    cmake -S "$source" -B "$work/build" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
    line=$(grep "dos-text-kit" "$work/configure.log")
    echo "$line"
    # Each skipped part with only what is missing (binutils is there).
    for part in "tests (no GoogleTest: libgtest-dev)" "dos (no clang++: clang)" \
                "windows (no x86_64-w64-mingw32-g++: g++-mingw-w64-x86-64)" \
                "web (no clang++ and wasm-ld: clang, lld)" \
                "bench (no valgrind and strace: valgrind, strace)"; do
        [[ $line == *"$part"* ]] || { echo "configure does not say it skips: $part"; exit 1; }
    done
    cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
    version=$(grep -oP "project\(dos_text_kit VERSION \K[0-9.]+" "$source/CMakeLists.txt")
    "$work/build/colvex" --version | grep -q "^colvex $version" || { echo "colvex --version"; exit 1; }
    "$work/build/colvex" -o 0 "$source/samples/report.txt" > "$work/report.txt"
    printf "a  \r\n" | "$work/build/endrim" | cmp - <(printf "a\r\n\032")
    printf "a\f\r\n" | "$work/build/pageflat" | cmp - <(printf "a\r\n")
    # Asking for a part whose tools are missing fails, naming the package.
    # Asking for a part whose tools are missing fails, naming each missing
    # tool and its package; a part with a zip needs zip (and mandoc) too.
    while IFS="|" read -r option message; do
        rm -rf "$work/asked"
        if cmake -S "$source" -B "$work/asked" "$option" > "$work/asked.log" 2>&1; then
            echo "$option configured without its tools"; exit 1
        fi
        # (CMake wraps its messages.)
        tr -s " \n" "  " < "$work/asked.log" | grep -qF "$message" ||
            { cat "$work/asked.log"; echo "not said: $message"; exit 1; }
    done <<"CASES"
-DKIT_TESTS=ON|KIT_TESTS=ON needs GoogleTest: libgtest-dev
-DKIT_DOS=ON|KIT_DOS=ON needs clang++, zip and mandoc: clang, zip, mandoc
-DKIT_WINDOWS=ON|KIT_WINDOWS=ON needs x86_64-w64-mingw32-g++, zip and mandoc: g++-mingw-w64-x86-64, zip, mandoc
-DKIT_WEB=ON|KIT_WEB=ON needs clang++ and wasm-ld: clang, lld
-DKIT_BENCH=ON|KIT_BENCH=ON needs valgrind and strace: valgrind, strace
CASES
'
echo "the plain build made the three programs"
