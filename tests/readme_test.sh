#!/usr/bin/env bash
# README's commands, in the order it gives them, on a fresh export of the
# source: every line of its ```sh blocks but `./kit test` (this suite
# itself). The install goes to a scratch root (DESTDIR), and the package is
# installed in simulation, so that the machine is left as it was.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$source/tools/export_source.sh" "$source" "$work/kit"
awk '/^```sh$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$source/README.md" > "$work/commands"
n=0
while IFS= read -r line; do
    [ -n "${line// }" ] || continue
    case $line in ./kit\ test* | \#* | " "*\#*) continue ;; esac
    command=$line
    case $line in
    "cmake --install "*) command="DESTDIR='$work/root' $line" ;;
    "apt install "*) command="apt-get install -s ${line#apt install }" ;;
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
done < "$work/commands"
[ -x "$work/root/usr/local/bin/colvex" ] && [ -L "$work/root/usr/local/bin/Endrim" ]
[ -f "$work/kit/build/dos/com/DOSTEXT.ZIP" ]
echo "README's $n commands ran in order"
