#!/usr/bin/env bash
# The Windows package of one architecture: the three programs, README.TXT,
# a plain-text manual for each program (the man pages with the edits and
# examples for cmd and PowerShell) and LICENSE.TXT in CR LF lines, zipped
# in a fixed order with fixed times (SOURCE_DATE_EPOCH where set, else the
# release date), so that two builds make the same bytes.
# make_package.sh ZIP PROGRAM_FOLDER SOURCE_FOLDER DATE
set -euo pipefail
zip_file=$1 programs=$2 source=$3 date=$4
epoch=${SOURCE_DATE_EPOCH:-$(date -u -d "$date" +%s)}
export TZ=UTC
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for program in colvex Endrim pageflat; do cp "$programs/$program.exe" "$stage/"; done
sed 's/$/\r/' "$source/doc/README.windows" > "$stage/README.TXT"
for page in colvex Endrim pageflat; do
    upper=$(echo "$page" | tr a-z A-Z)
    bash "$source/tools/platform_manual.sh" "$source/man/$page.1" "$source/man/windows/$page.examples" \
        "$source/man/windows/$page.edits" "$source/man/zips.edits" > "$stage/$upper.TXT"
done
sed 's/$/\r/' "$source/LICENSE" > "$stage/LICENSE.TXT"
# Fixed modes too, whatever the umask of the checkout and of the build.
chmod u=rwX,go=rX "$stage"/*
touch -d "@$epoch" "$stage"/*
rm -f "$zip_file"
(cd "$stage" && ls | LC_ALL=C sort | zip -q -9 -X -@ "$zip_file")
