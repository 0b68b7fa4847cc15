#!/usr/bin/env bash
# One manual page as plain text for a platform's zip: the page with the
# platform's edits made and its EXAMPLES section in place of the page's own,
# rendered by mandoc 78 columns wide, without overstrikes, in CR LF lines.
# An edits file holds blocks of "@@ from", the page's lines as they stand,
# "@@ to", the lines that take their place, and "@@ end"; lines outside a
# block say why. @NAME@ in a block stands for the page's lower-case name,
# so that one file serves every page. A block whose lines the page no
# longer holds, word for word, stops the build rather than leave the page's
# own text in the zip.
# platform_manual.sh PAGE EXAMPLES EDITS... > TEXT
set -euo pipefail
page=$1 examples=$2
shift 2
name=$(basename "$page" .1 | tr A-Z a-z)
stage=$(mktemp)
trap 'rm -f "$stage"' EXIT
awk -v edit_files="$*" -v examples="$examples" -v name="$name" '
    BEGIN {
        n = 0
        files = split(edit_files, edits, " ")
        for (f = 1; f <= files; f++) {
            state = ""
            while ((getline line < edits[f]) > 0) {
                gsub(/@NAME@/, name, line)
                if (line == "@@ from") { state = "from"; n++; from[n] = ""; to[n] = ""; source[n] = edits[f]; continue }
                if (line == "@@ to") { state = "to"; continue }
                if (line == "@@ end") { state = ""; continue }
                if (state == "from") from[n] = from[n] line "\n"
                else if (state == "to") to[n] = to[n] line "\n"
            }
        }
    }
    { text = text $0 "\n" }
    END {
        for (i = 1; i <= n; i++) {
            at = index(text, from[i])
            if (at == 0) {
                printf "%s: the page no longer holds these lines:\n%s", source[i], from[i] > "/dev/stderr"
                exit 1
            }
            text = substr(text, 1, at - 1) to[i] substr(text, at + length(from[i]))
        }
        # The platform examples in place of the EXAMPLES section.
        count = split(text, lines, "\n")
        for (i = 1; i < count; i++) {
            if (lines[i] ~ /^\.Sh /) skipping = 0
            if (lines[i] ~ /^\.Sh EXAMPLES/) {
                while ((getline line < examples) > 0) print line
                skipping = 1
            }
            if (!skipping) print lines[i]
        }
    }' "$page" > "$stage"
MANWIDTH=78 mandoc -Tascii -Owidth=78 "$stage" | sed 's/.\x08//g; s/$/\r/'
