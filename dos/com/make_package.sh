#!/usr/bin/env bash
# The DOS package in the FreeDOS layout: APPINFO/<NAME>.LSM, BIN/ with the
# three programs, DOC/<NAME>/ with a plain-text manual for each program
# (the man pages with DOS's edits and examples) and the licence, every text in
# CR LF lines of at most 79 columns, every name 8.3; and SOURCE/<NAME>/
# SOURCES.ZIP, the kit's source, as FreeDOS packages carry theirs. Zipped
# with Info-ZIP in a fixed order with fixed modes and times (SOURCE_DATE_EPOCH
# where set, else the release date), so that two builds make the same bytes.
# make_package.sh ZIP NAME VERSION DATE PROGRAM_FOLDER SOURCE_FOLDER
set -euo pipefail
zip_file=$1 name=$2 version=$3 date=$4 programs=$5 source=$6
epoch=${SOURCE_DATE_EPOCH:-$(date -u -d "$date" +%s)}
export TZ=UTC
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/APPINFO" "$stage/BIN" "$stage/DOC/$name" "$stage/SOURCE/$name"

dos_lines() { sed 's/$/\r/'; }

# One field a line: FreeDOS's package tools read no continuation lines.
cat <<LSM | dos_lines > "$stage/APPINFO/$name.LSM"
Begin3
Title:          DOS text kit
Version:        $version
Entered-date:   $date
Description:    Re-space tabs, strip blanks that end lines, drop form feeds
Keywords:       text, tabs, expand, unexpand, trailing blanks, form feed
Author:         the DOS text kit authors
Maintained-by:  the DOS text kit authors
Platforms:      DOS 2.0 or later on a 386 or later
Copying-policy: MIT
End
LSM
for program in COLVEX ENDRIM PAGEFLAT; do
    cp "$programs/$program.COM" "$stage/BIN/"
done
for page in colvex Endrim pageflat; do
    upper=$(echo "$page" | tr a-z A-Z)
    # The page with DOS's edits and examples in place of its own.
    bash "$source/tools/platform_manual.sh" "$source/man/$page.1" "$source/man/dos/$page.examples" \
        "$source/man/dos/$page.edits" "$source/man/dos/pages.edits" "$source/man/zips.edits" \
        > "$stage/DOC/$name/$upper.TXT"
done
dos_lines < "$source/LICENSE" > "$stage/DOC/$name/LICENSE.TXT"

# The source, as a release holds it.
sources=$(mktemp -d)
trap 'rm -rf "$stage" "$sources"' EXIT
bash "$source/tools/export_source.sh" "$source" "$sources"
# Modes and times are the zip's own, whatever the umask and the time of the
# checkout and of the build: rw-r--r--, rwxr-xr-x where a file was executable.
chmod -R u=rwX,go=rX "$sources" "$stage"
find "$sources" "$stage" -exec touch -h -d "@$epoch" {} +
(cd "$sources" && find . -type f | LC_ALL=C sort | zip -q -9 -X -@ "$stage/SOURCE/$name/SOURCES.ZIP")
chmod 644 "$stage/SOURCE/$name/SOURCES.ZIP"
touch -d "@$epoch" "$stage/SOURCE/$name/SOURCES.ZIP"

rm -f "$zip_file"
(cd "$stage" && find APPINFO BIN DOC SOURCE -type f | LC_ALL=C sort | zip -q -9 -X -@ "$zip_file")
