#!/usr/bin/env bash
# README's examples on a fresh export of the source. The ```sh blocks run in
# the order README gives them, one whole command at a time, but for
# `./kit test` (this suite itself); the install goes to a scratch root
# (DESTDIR) and the package is installed in simulation, so that the machine
# is left as it was. Then every transcript (a block of `$ ` commands, each
# followed by what it prints) runs with the demo's programs on the PATH, and
# each command must print the bytes shown. Any other block must say whose
# commands it holds (bat, powershell, js), so that none goes unchecked unseen.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$source/tools/export_source.sh" "$source" "$work/kit"
mkdir "$work/blocks"
awk -v dir="$work/blocks" '
    /^```[a-z]*$/ && !inside { inside = 1; n++; kind = substr($0, 4); if (kind == "") kind = "text"
                               file = sprintf("%s/%03d.%s", dir, n, kind); printf "" > file; next }
    /^```$/ && inside { inside = 0; close(file); next }
    inside { print > file }' "$source/README.md"

# The folder that README's in-place recipe converts: a file with tabs of 8,
# one with a run of blanks, each with permissions of its own, and a folder
# named like a text file, which colvex cannot open.
mkdir -p "$work/kit/notes/folder.txt"
printf 'a\tb\r\n' > "$work/kit/notes/tabs.txt"
printf 'x      y\r\n' > "$work/kit/notes/run.txt"
chmod 640 "$work/kit/notes/tabs.txt"
chmod 755 "$work/kit/notes/run.txt"

# The programs as `./kit demo` leaves them, for the commands that follow it.
export PATH="$work/kit/build-demo:$PATH"
n=0
run_line() {  # a command of a ```sh block, as README gives it
    local line=$1 command=$1
    case $line in
    "cmake --install "*) command="DESTDIR='$work/root' $line" ;;
    "apt install "*) command="apt-get install -s ${line#apt install }" ;;
    "xargs rm < build/install_manifest.txt"*)
        command="sed 's|^|$work/root|' build/install_manifest.txt | xargs rm${line#xargs rm < build/install_manifest.txt}"
        command=${command//rmdir \/usr/rmdir $work/root/usr} ;;
    esac
    n=$((n + 1))
    echo "== $line"
    (cd "$work/kit" && bash -c "$command") > "$work/out.log" 2>&1 || {
        tail -40 "$work/out.log"
        echo "README's command failed: $line"
        exit 1
    }
    # The demo shows each program's change: tabs expanded and made, blanks and
    # CRs that end lines stripped, the form feed and the marker dropped.
    if [ "$line" = "./kit demo" ] || [[ $line == "./kit demo "* ]]; then
        sed 's/_/·/g' "$work/out.log" > "$work/demo.log"
        while IFS= read -r shown; do
            grep -qF -- "$shown" "$work/demo.log" || { cat "$work/out.log"; echo "the demo does not show: $shown"; exit 1; }
        done <<'SHOWN'
| Name    Size    Notes···^M$
| ^I^Iindented by eight blanks^M$
| ^LSecond page^I^I^Iafter a form feed·^M$
| Name^ISize^INotes^M$
| ^LSecond page^I^Iafter a form feed^M$
| ^Z
| Second page^I^Iafter a form feed·^M$
SHOWN
    fi
}

for block in "$work"/blocks/*; do
    case $block in
    *.sh)
        # Lines join until they make a whole command (a loop spans several).
        command=""
        while IFS= read -r line; do
            if [ -z "$command" ]; then
                trimmed=${line#"${line%%[![:space:]]*}"}
                case $trimmed in "" | \#* | "./kit test"*) continue ;; esac
                command=$line
            else
                command+=$'\n'$line
            fi
            bash -n -c "$command" 2>/dev/null || continue
            run_line "$command"
            command=""
        done < "$block"
        [ -z "$command" ] || { echo "README: an unfinished command: $command"; exit 1; } ;;
    *.text) ;;
    *.bat | *.powershell | *.js) ;;
    *) echo "README: a block of no known kind: $(head -1 "$block")"; exit 1 ;;
    esac
done
[ -d "$work/root/usr/local" ] && [ -z "$(find "$work/root/usr/local" ! -type d)" ] ||
    { find "$work/root"; echo "the uninstall left files behind"; exit 1; }
[ -f "$work/kit/build/dos/com/DOSTEXT.ZIP" ]

# The recipe converted each file in place, kept its permissions, left
# nothing behind and left alone what it could not convert.
status=0
fail() { echo "$*"; status=1; }
expect_file() {  # name, permissions, bytes
    local got
    got=$(od -An -c "$work/kit/notes/$1")
    [ "$got" = "$(printf "$3" | od -An -c)" ] || fail "notes/$1 after README's recipe: $got"
    [ "$(stat -c %a "$work/kit/notes/$1")" = "$2" ] || fail "notes/$1 lost its permissions $2"
}
expect_file tabs.txt 640 'a\t\tb\r\n\032'
expect_file run.txt 755 'x\t   y\r\n\032'
[ -d "$work/kit/notes/folder.txt" ] || fail "notes/folder.txt is no longer a folder"
[ "$(ls -A "$work/kit/notes" | tr '\n' ' ')" = "folder.txt run.txt tabs.txt " ] ||
    fail "README's recipe left in notes/: $(ls -A "$work/kit/notes")"

# The transcripts, in one folder that holds the sample as report.txt.
mkdir "$work/try"
cp "$work/kit/samples/report.txt" "$work/try/report.txt"
shown=0
# What a command prints on standard output must be the lines shown; on
# standard error, a file here, colvex writes its Ctrl-Z and nothing else may
# come.
check_command() {  # the command, then the file of the lines shown after it
    (cd "$work/try" && bash -c "$1") > "$work/got" 2> "$work/error" || fail "README's example failed: $1"
    [ -z "$(tr -d '\032' < "$work/error")" ] || { fail "README's example wrote on standard error: $1"; cat "$work/error"; }
    if ! cmp -s "$work/got" "$2"; then
        fail "README's example prints other bytes: $1"
        echo "-- shown:"; cat -A "$2"; echo "-- printed:"; cat -A "$work/got"
    fi
    shown=$((shown + 1))
}
for block in "$work"/blocks/*.text; do
    command=""
    while IFS= read -r line; do
        if [[ $line == '$ '* ]]; then
            [ -z "$command" ] || check_command "$command" "$work/expected"
            command=${line#'$ '}
            : > "$work/expected"
        elif [ -n "$command" ]; then
            printf '%s\n' "$line" >> "$work/expected"
        else
            fail "README: a block that is no transcript: $line"
            break
        fi
    done < "$block"
    [ -z "$command" ] || check_command "$command" "$work/expected"
done
[ $status -eq 0 ] || exit 1
echo "README's $n commands ran in order, and its $shown examples print what it shows"
