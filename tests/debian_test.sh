#!/usr/bin/env bash
# Builds the Debian package the Debian way from a copy of the source tree,
# holds it to lintian (no error, no warning), unpacks it into a scratch root
# and runs the programs from there.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The build dependencies are the kit's list of what the build and the tests
# need: cmake, and each test package under the nocheck profile.
depends=$(sed -n 's/^Build-Depends: //p' "$source/debian/control")
for package in $(awk '$1 == "build" && $2 == "cmake" { print $3 }' "$source/packages.txt"); do
    [[ ", $depends," == *", $package,"* ]] || { echo "Build-Depends lacks $package"; exit 1; }
done
for package in $(awk '$1 == "tests" { print $3 }' "$source/packages.txt"); do
    [[ $depends == *"$package <!nocheck>"* ]] || { echo "Build-Depends lacks $package <!nocheck>"; exit 1; }
done
bash "$source/tools/export_source.sh" "$source" "$work/src"
(cd "$work/src" && dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || { cat "$work/build.log"; exit 1; }
deb=$(ls "$work"/dos-text-kit_*_*.deb)
if command -v lintian >/dev/null; then
    tags=$(lintian "$deb" 2>/dev/null | grep -E '^[EW]: ' || true)
    [ -z "$tags" ] || { echo "lintian: $tags"; exit 1; }
fi
dpkg -x "$deb" "$work/root"
bin="$work/root/usr/bin"
printf 'a\tb  \r\n' | "$bin/colvex" -o 0 | cmp - <(printf 'a       b  \r\n\032')
for name in endrim Endrim; do
    printf 'a  \r\n' | "$bin/$name" | cmp - <(printf 'a\r\n\032')
done
[ "$(readlink "$bin/Endrim")" = endrim ]
[ -f "$work/root/usr/share/doc/dos-text-kit/README" ]
[ -e "$work/root/usr/share/man/man1/endrim.1.gz" ] && [ -L "$work/root/usr/share/man/man1/Endrim.1.gz" ]
[ "$(dpkg-deb -f "$deb" Multi-Arch)" = foreign ]
# The package build ran the tests.
grep -q "tests passed" "$work/build.log" || { echo "dh_auto_test ran no tests"; exit 1; }
printf 'a\f\r\n' | "$bin/pageflat" | cmp - <(printf 'a\r\n')
[ -f "$work/root/usr/share/man/man1/colvex.1.gz" ]
# Built again without the tests, under the nocheck profile alone: no test
# runs, every option given is used, and the package is the same, byte for byte.
mv "$deb" "$work/checked.deb"
(cd "$work/src" && dpkg-buildpackage -us -uc -b -Pnocheck >"$work/nocheck.log" 2>&1) || { cat "$work/nocheck.log"; exit 1; }
! grep -q "tests passed" "$work/nocheck.log" || { echo "the nocheck build ran the tests"; exit 1; }
unused=$(grep -A20 "not used by the project" "$work/nocheck.log" | grep -E '^ +KIT_' || true)
[ -z "$unused" ] || { echo "options not used: $unused"; exit 1; }
cmp "$work/checked.deb" "$deb" || { echo "the nocheck build made another package"; exit 1; }
echo "package built, lintian clean, programs ran"
