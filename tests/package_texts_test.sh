#!/usr/bin/env bash
# Each zip's texts are true on its platform. The DOS manuals: their examples
# are DOS commands, no passage uses a Unix shell's syntax, each guarantee
# that DOS cannot give says it is Linux's and Windows's, and colvex's
# CAVEATS give the DOS runs that reach its input. The Windows zips: the
# three manuals, their examples commands of cmd or PowerShell, no Unix
# syntax; README.TXT speaks of the Windows programs, names only files the
# zip holds, the manuals among them, and no manual pages it lacks.
# package_texts_test.sh DOS_ZIP [WINDOWS_ZIP...]
set -euo pipefail
dos_zip=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

# A rendered manual's text as sentences, one a line.
sentences() {
    tr -d '\r' < "$1" | tr '\n' ' ' | sed 's/  */ /g; s/\. /.\n/g'
}

# What no shell of DOS or Windows reads: a Unix device, commands grouped in
# braces, and whatever else the platform lacks.
no_unix_syntax() {  # manual, then the patterns it may not hold
    local manual=$1 pattern
    shift
    for pattern in '/dev/' '{ ' '; }' "$@"; do
        if grep -nF -- "$pattern" "$manual"; then fail "$manual: Unix syntax (above): $pattern"; fi
    done
}

# The lines of a display in the EXAMPLES section, as mandoc indents it.
examples_of() {
    tr -d '\r' < "$1" | sed -n '/^EXAMPLES/,/^[A-Z]/p' | grep -E '^ {11}\S' || true
}

mkdir "$work/dos"
(cd "$work/dos" && unzip -q "$dos_zip")
for page in COLVEX ENDRIM PAGEFLAT; do
    manual=$work/dos/DOC/DOSTEXT/$page.TXT
    examples=$(examples_of "$manual")
    [ -n "$examples" ] || fail "$page.TXT: no examples"
    while IFS= read -r line; do
        [[ $line =~ ^\ +(COLVEX|ENDRIM|PAGEFLAT)\  ]] || fail "$page.TXT: not a DOS command: $line"
    done <<< "$examples"
    # COMMAND.COM redirects no standard error.
    no_unix_syntax "$manual" '2>'
    # DOS compares names alone: the checks of redirections are not its own.
    while IFS= read -r sentence; do
        [[ $sentence == *"Linux and Windows"* ]] || fail "$page.TXT: said of DOS too: $sentence"
    done < <(sentences "$manual" |
             grep -E 'never writes a file that it reads|refused before anything is read|or standard error on the file of|a file the run has open, as its' || true)
done
caveats=$(tr -d '\r' < "$work/dos/DOC/DOSTEXT/COLVEX.TXT" | sed -n '/^CAVEATS/,$p' | tr '\n' ' ' | sed 's/  */ /g')
for said in "COLVEX IN OUT >> IN" "two drive letters" "COLVEX IN OUT > OUT" "COLVEX F >> F" "COLVEX IN OUT < OUT"; do
    [[ $caveats == *"$said"* ]] || fail "COLVEX.TXT: CAVEATS do not give $said"
done

for zip in "$@"; do
    folder=$work/$(basename "$zip" .zip)
    mkdir "$folder"
    (cd "$folder" && unzip -q "$zip")
    readme=$(tr -d '\r' < "$folder/README.TXT")
    for said in colvex.exe Endrim.exe pageflat.exe "/?" PowerShell cmd.exe COLVEX.TXT ENDRIM.TXT PAGEFLAT.TXT; do
        [[ $readme == *"$said"* ]] || fail "$zip: README.TXT does not say $said"
    done
    for unsaid in "man " "/usr/" "also installed as" "copyright file"; do
        [[ $readme != *"$unsaid"* ]] || fail "$zip: README.TXT says $unsaid"
    done
    for named in $(grep -oE '\b[A-Z]+\.TXT\b' <<< "$readme" | sort -u); do
        [ -f "$folder/$named" ] || fail "$zip: README.TXT names $named, which the zip lacks"
    done
    for page in COLVEX ENDRIM PAGEFLAT; do
        manual=$folder/$page.TXT
        [ -f "$manual" ] || { fail "$zip: no $page.TXT"; continue; }
        examples=$(examples_of "$manual")
        [ -n "$examples" ] || fail "$zip: $page.TXT: no examples"
        while IFS= read -r line; do
            [[ $line =~ ^\ +(cmd\ /c\ \")?(colvex|Endrim|pageflat)\  ]] ||
                fail "$zip: $page.TXT: not a cmd or PowerShell command: $line"
        done <<< "$examples"
        no_unix_syntax "$manual"
        if tr -d '\r' < "$manual" | grep -n 'terminal'; then fail "$zip: $page.TXT: a terminal (above), not a console"; fi
        awk '!/\r$/ || length($0) > 80 { exit 1 }' "$manual" ||
            fail "$zip: $page.TXT: not CR LF lines of at most 79 columns"
    done
done
[ $status -eq 0 ] && echo "each zip's manuals and README.TXT are true on its platform"
exit $status
