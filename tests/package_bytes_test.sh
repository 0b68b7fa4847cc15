#!/usr/bin/env bash
# The zips are the same bytes from every build: one from a checkout made
# under umask 022 and built under it, one from a checkout made under umask
# 002 (group-writable files) at another time and built under it a second
# later. Each zip is made by its own script, as the build makes it. Each
# checkout holds build folders not named build*, with a CMakeCache.txt and
# a log that names the builder's folder: the first in a git work tree
# (where they are files git does not keep), the second in a plain folder.
# package_bytes_test.sh SOURCE VERSION DATE DOS_PROGRAMS [WINDOWS_PROGRAMS...]
set -euo pipefail
source=$1 version=$2 date=$3 dos_programs=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the source and of the programs as a checkout under this umask
# would leave them.
checkout() {  # folder, umask
    local folder=$1 mask=$2
    mkdir -p "$folder/dos"
    bash "$source/tools/export_source.sh" "$source" "$folder/src"
    cp "$dos_programs"/*.COM "$folder/dos/"
    local n=0 programs
    for programs in "${windows[@]}"; do
        n=$((n + 1))
        mkdir -p "$folder/win$n"
        cp "$programs"/*.exe "$folder/win$n/"
    done
    if [ "$mask" = 002 ]; then
        chmod -R g+w "$folder"
        find "$folder" -exec touch -h -d '2001-02-03 04:05:06' {} +
    else
        git -C "$folder/src" init -q
        git -C "$folder/src" add -A
    fi
    local build
    for build in b out dos/cmake-build-debug; do
        mkdir -p "$folder/src/$build/CMakeFiles"
        echo "CMAKE_HOME_DIRECTORY:INTERNAL=$folder/src" > "$folder/src/$build/CMakeCache.txt"
        echo "built in $folder/src/$build" > "$folder/src/$build/CMakeFiles/CMakeOutput.log"
    done
}

windows=("$@")
for mask in 022 002; do
    (
        umask $mask
        checkout "$work/$mask" $mask
        cd "$work/$mask"
        bash src/dos/com/make_package.sh "$work/$mask/DOSTEXT.ZIP" DOSTEXT "$version" "$date" dos src
        n=0
        for _ in "${windows[@]}"; do
            n=$((n + 1))
            bash src/dos/windows/make_package.sh "$work/$mask/win$n.zip" "win$n" src "$date"
        done
    )
    sleep 1
done
status=0
for zip in DOSTEXT.ZIP $(cd "$work/022" && ls win*.zip 2>/dev/null); do
    if ! cmp -s "$work/022/$zip" "$work/002/$zip"; then
        echo "$zip differs between the two builds:"
        diff <(unzip -Zl "$work/022/$zip") <(unzip -Zl "$work/002/$zip") || true
        status=1
    fi
done
# The source inside the DOS zip too (its own zip's entries).
for mask in 022 002; do
    mkdir "$work/inner$mask"
    (cd "$work/inner$mask" && unzip -q "$work/$mask/DOSTEXT.ZIP" SOURCE/DOSTEXT/SOURCES.ZIP)
done
for mask in 022 002; do
    if unzip -Z1 "$work/inner$mask/SOURCE/DOSTEXT/SOURCES.ZIP" | grep -E '(^|/)(CMakeCache\.txt|CMakeFiles/)'; then
        echo "SOURCES.ZIP of the checkout under umask $mask holds a build folder's files (above)"
        status=1
    fi
done
if ! cmp -s "$work/inner022/SOURCE/DOSTEXT/SOURCES.ZIP" "$work/inner002/SOURCE/DOSTEXT/SOURCES.ZIP"; then
    echo "SOURCES.ZIP differs:"
    diff <(unzip -Zl "$work/inner022/SOURCE/DOSTEXT/SOURCES.ZIP") \
         <(unzip -Zl "$work/inner002/SOURCE/DOSTEXT/SOURCES.ZIP") | head -20 || true
    status=1
fi
[ $status -eq 0 ] && echo "the same zips under umask 022 and 002, at two times"
exit $status
