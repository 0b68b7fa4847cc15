#!/usr/bin/env bash
# Each zip's texts are true on its platform: the DOS manuals' examples are
# DOS commands, and the Windows README.TXT speaks of the Windows programs,
# names only files the zip holds and no manual pages it lacks.
# package_texts_test.sh DOS_ZIP [WINDOWS_ZIP...]
set -euo pipefail
dos_zip=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

mkdir "$work/dos"
(cd "$work/dos" && unzip -q "$dos_zip")
for page in COLVEX ENDRIM PAGEFLAT; do
    # The example commands: the lines indented as mandoc indents a display.
    examples=$(tr -d '\r' < "$work/dos/DOC/DOSTEXT/$page.TXT" | sed -n '/^EXAMPLES/,/^[A-Z]/p' | grep -E '^ {11}\S' || true)
    [ -n "$examples" ] || fail "$page.TXT: no examples"
    while IFS= read -r line; do
        [[ $line =~ ^\ +(COLVEX|ENDRIM|PAGEFLAT)\  ]] || fail "$page.TXT: not a DOS command: $line"
    done <<< "$examples"
done

for zip in "$@"; do
    folder=$work/$(basename "$zip" .zip)
    mkdir "$folder"
    (cd "$folder" && unzip -q "$zip")
    readme=$(tr -d '\r' < "$folder/README.TXT")
    for said in colvex.exe Endrim.exe pageflat.exe "/?" PowerShell cmd.exe; do
        [[ $readme == *"$said"* ]] || fail "$zip: README.TXT does not say $said"
    done
    for unsaid in "man " "/usr/" "also installed as" "copyright file"; do
        [[ $readme != *"$unsaid"* ]] || fail "$zip: README.TXT says $unsaid"
    done
    for named in $(grep -oE '\b[A-Z]+\.TXT\b' <<< "$readme" | sort -u); do
        [ -f "$folder/$named" ] || fail "$zip: README.TXT names $named, which the zip lacks"
    done
done
[ $status -eq 0 ] && echo "the DOS manuals' examples and each README.TXT are their platform's"
exit $status
