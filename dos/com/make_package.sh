#!/usr/bin/env bash
# The DOS package in the FreeDOS layout: APPINFO/<NAME>.LSM, BIN/ with the
# three programs, DOC/<NAME>/ with a plain-text manual for each program
# (from the same pages as the man pages) and the licence, every text in
# CR LF lines of at most 79 columns, every name 8.3, zipped with Info-ZIP.
# make_package.sh ZIP NAME VERSION DATE PROGRAM_FOLDER SOURCE_FOLDER
set -euo pipefail
zip_file=$1 name=$2 version=$3 date=$4 programs=$5 source=$6
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/APPINFO" "$stage/BIN" "$stage/DOC/$name"

dos_lines() { sed 's/$/\r/'; }

cat <<LSM | dos_lines > "$stage/APPINFO/$name.LSM"
Begin3
Title:          DOS text kit
Version:        $version
Entered-date:   $date
Description:    Filters for DOS text: re-space tabs (COLVEX), strip the
                blanks that end lines (ENDRIM), drop form feeds (PAGEFLAT).
Keywords:       text, tabs, expand, unexpand, trailing blanks, form feed
Author:         the DOS text kit authors
Maintained-by:  the DOS text kit authors
Primary-site:   none yet; built from the kit's source
Platforms:      DOS 2.0 or later on a 386 or later
Copying-policy: MIT
End
LSM
for program in COLVEX ENDRIM PAGEFLAT; do
    cp "$programs/$program.COM" "$stage/BIN/"
done
for page in colvex Endrim pageflat; do
    upper=$(echo "$page" | tr a-z A-Z)
    # Plain text: no overstrikes, no blank-line runs at the ends.
    MANWIDTH=78 mandoc -Tascii -Owidth=78 "$source/man/$page.1" | sed 's/.\x08//g' | dos_lines \
        > "$stage/DOC/$name/$upper.TXT"
done
dos_lines < "$source/LICENSE" > "$stage/DOC/$name/LICENSE.TXT"
rm -f "$zip_file"
(cd "$stage" && zip -q -9 -r -k -X "$zip_file" APPINFO BIN DOC)
