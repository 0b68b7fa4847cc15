#!/usr/bin/env bash
# Installs the kit from a build tree into a scratch root (DESTDIR), then runs
# each installed program on a sample and renders each installed manual page.
set -euo pipefail
build=$1
source=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /opt/kit >/dev/null
prefix="$root/opt/kit"
for f in bin/colvex bin/Endrim bin/pageflat share/man/man1/colvex.1 share/man/man1/Endrim.1 \
         share/man/man1/pageflat.1 share/doc/dos-text-kit/README.md share/doc/dos-text-kit/LICENSE; do
    [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
sample="$source/samples/report.txt"
cmp <("$prefix/bin/colvex" -o 0 "$sample") <("$build/colvex" -o 0 "$sample")
printf 'a  \r\n\fb\r\n' | "$prefix/bin/Endrim" | cmp - <(printf 'a\r\n\fb\r\n\032')
printf 'a  \r\n\fb\r\n' | "$prefix/bin/pageflat" | cmp - <(printf 'a  \r\nb\r\n')
for page in colvex Endrim pageflat; do
    if command -v man >/dev/null; then
        shown=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" 2>/dev/null)
        [[ $shown == *DIAGNOSTICS* ]] || { echo "man -l: $page"; exit 1; }
    fi
    shown=$(mandoc -Tmarkdown "$prefix/share/man/man1/$page.1")
    [[ $shown == *DIAGNOSTICS* ]] || { echo "mandoc: $page"; exit 1; }
done
echo "installed and ran"
