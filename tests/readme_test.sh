#!/usr/bin/env bash
# README's commands, in the order it gives them, on a fresh export of the
# source: every line of its ```sh blocks but `./kit test` (this suite
# itself). The install goes to a scratch root (DESTDIR), and the package is
# installed in simulation, so that the machine is left as it was.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/kit"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$source" && xargs -0 cp --parents -t "$work/kit" 2>/dev/null || true)
else
    tar -C "$source" --exclude='./build*' --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$work/kit" -xf -
fi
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
done < "$work/commands"
[ -x "$work/root/usr/local/bin/colvex" ] && [ -L "$work/root/usr/local/bin/Endrim" ]
[ -f "$work/kit/build/dos/com/DOSTEXT.ZIP" ]
echo "README's $n commands ran in order"
