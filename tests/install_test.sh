#!/usr/bin/env bash
# Installs the kit from a build tree into a scratch root (DESTDIR), then runs
# each installed program on a sample and renders each installed manual page.
set -euo pipefail
build=$1
source=$2
version=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /opt/kit >/dev/null
prefix="$root/opt/kit"
for f in bin/colvex bin/endrim bin/Endrim bin/pageflat share/man/man1/colvex.1 share/man/man1/endrim.1 \
         share/man/man1/Endrim.1 share/man/man1/pageflat.1 share/doc/dos-text-kit/README \
         share/doc/dos-text-kit/LICENSE; do
    [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# Endrim is the lower-case command under its DOS name, page and all.
[ "$(readlink "$prefix/bin/Endrim")" = endrim ] || { echo "bin/Endrim is not a link to endrim"; exit 1; }
[ "$(readlink "$prefix/share/man/man1/Endrim.1")" = endrim.1 ] || { echo "Endrim.1 is not a link"; exit 1; }
for name in endrim Endrim; do
    printf 'a  \r\n' | "$prefix/bin/$name" | cmp - <(printf 'a\r\n\032')
    "$prefix/bin/$name" --version | grep -q "^Endrim $version" || { echo "$name --version"; exit 1; }
done
"$prefix/bin/colvex" --help | grep -q "Usage:  colvex" || { echo "colvex --help"; exit 1; }
sample="$source/samples/report.txt"
cmp <("$prefix/bin/colvex" -o 0 "$sample") <("$build/colvex" -o 0 "$sample")
printf 'a  \r\n\fb\r\n' | "$prefix/bin/Endrim" | cmp - <(printf 'a\r\n\fb\r\n\032')
printf 'a  \r\n\fb\r\n' | "$prefix/bin/pageflat" | cmp - <(printf 'a  \r\nb\r\n')
for page in colvex endrim Endrim pageflat; do
    if command -v man >/dev/null; then
        shown=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" 2>/dev/null)
        [[ $shown == *DIAGNOSTICS* ]] || { echo "man -l: $page"; exit 1; }
    fi
    shown=$(mandoc -Tmarkdown "$prefix/share/man/man1/$page.1")
    [[ $shown == *DIAGNOSTICS* ]] || { echo "mandoc: $page"; exit 1; }
done
# What the install lists is all it put there, links included: removing the
# list's files leaves no file and no link behind.
sed "s|^|$root|" "$build/install_manifest.txt" | xargs rm --
left=$(find "$root" ! -type d)
[ -z "$left" ] || { echo "not in install_manifest.txt: $left"; exit 1; }
echo "installed and ran"
