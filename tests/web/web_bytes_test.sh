#!/usr/bin/env bash
# The web files are reproducible: a second build of the source in another
# folder, under another umask, makes each of them byte for byte.
set -euo pipefail
source=$1 first=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077
cmake -S "$source" -B "$work/build" -G Ninja -DKIT_WEB=ON -DKIT_TESTS=OFF -DKIT_DOS=OFF -DKIT_WINDOWS=OFF \
      -DKIT_BENCH=OFF > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target web > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
count=0
for file in "$first"/*; do
    [ -f "$work/build/web/$(basename "$file")" ] || continue
    cmp "$file" "$work/build/web/$(basename "$file")"
    count=$((count + 1))
done
for name in colvex endrim pageflat; do
    [ -f "$work/build/web/$name.wasm" ] || { echo "no $name.wasm"; exit 1; }
done
echo "$count web files the same in two builds"
