#!/usr/bin/env bash
# Copies the kit's source, as a release holds it, from SOURCE into DEST: in a
# git work tree the files git keeps; elsewhere every file but those of
# version control and of the builds: build*, the Debian build's, and every
# folder that holds a CMakeCache.txt, whatever its name (cmake -B b, out/),
# whose caches and logs hold the builder's paths. The DOS package's
# SOURCES.ZIP and the tests that build from a fresh copy all take the
# source from here.
# export_source.sh SOURCE DEST
set -euo pipefail
source=$1 dest=$2
mkdir -p "$dest"
cd "$source"
if [ -e .git ] && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached
else
    find . \( -path './build*' -o -path ./.git -o -path './obj-*' -o -path ./debian/.debhelper \
              -o -path './debian/dos-text-kit*' -o -path ./debian/files -o -path './debian/*.substvars' \
              -o -path ./debian/debhelper-build-stamp -o -path './debian/*.debhelper.log' \
              -o \( -type d -exec test -e '{}/CMakeCache.txt' \; \) \) -prune -o -type f -print0
fi | while IFS= read -r -d '' file; do
    # (A file git keeps may be deleted in the work tree.)
    [ -e "$file" ] && printf '%s\0' "$file"
done | xargs -0 -r cp --parents -t "$dest"
