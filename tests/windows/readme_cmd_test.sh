#!/usr/bin/env bash
# README's in-place loop for cmd.exe, as a batch file under Wine's cmd, in a
# folder of a file with tabs of 8, one with a run of blanks and a folder
# named like a text file: each file converted in place, the folder left as
# it was, nothing left behind.
# readme_cmd_test.sh SOURCE_FOLDER WINDOWS_PROGRAMS WINE
set -euo pipefail
source=$1 programs=$2 wine=$3
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
loop=$(awk '/^```bat$/ { inside = 1; next } /^```$/ { inside = 0 } inside && /^for \/f / { print }' "$source/README.md")
[ -n "$loop" ] || { echo "README gives no for /f loop for cmd.exe"; exit 1; }
mkdir -p "$work/notes/folder.txt"
cp "$programs/colvex.exe" "$work/notes/"
printf 'a\tb\r\n' > "$work/notes/tabs.txt"
printf 'x      y\r\n' > "$work/notes/run.txt"
# In a batch file each % of the typed loop is doubled, as README says.
printf '@echo off\r\ncd notes\r\n%s\r\n' "${loop//%/%%}" > "$work/convert.bat"
(cd "$work" && WINEPREFIX="$work/prefix" WINEDEBUG=-all timeout 300 "$wine" cmd /c convert.bat) > "$work/log" 2>&1 || true
status=0
expect() {  # name, bytes
    [ "$(od -An -c "$work/notes/$1")" = "$(printf "$2" | od -An -c)" ] ||
        { echo "notes/$1 after README's loop: $(od -An -c "$work/notes/$1")"; status=1; }
}
expect tabs.txt 'a\t\tb\r\n\032'
expect run.txt 'x\t   y\r\n\032'
[ -d "$work/notes/folder.txt" ] || { echo "notes/folder.txt is gone"; status=1; }
left=$(ls -A "$work/notes" | tr '\n' ' ')
[ "$left" = "colvex.exe folder.txt run.txt tabs.txt " ] || { echo "README's loop left: $left"; status=1; }
grep -q "could not open input file 'folder.txt'" "$work/log" || { echo "colvex did not say it could not open the folder"; status=1; }
[ $status -eq 0 ] || { cat "$work/log"; exit 1; }
echo "README's cmd.exe loop converts a folder in place under Wine"
