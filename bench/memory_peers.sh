#!/bin/sh
# Resident size of the whole program holding one opened file, Orv against geany: each editor is
# started on the file in a process of its own, left to load and colour it for a while, and its
# peak (VmHWM) and settled (VmRSS) resident sizes are read; the editor is then ended.
# Needs an X display (e.g. Xvfb) in DISPLAY; each editor gets a fresh HOME and configuration.
#   bench/memory_peers.sh ORV FILE... [SETTLE_SECONDS=20 in the environment]
set -eu
orv=$1
shift
settle=${SETTLE_SECONDS:-20}
scratch=$(mktemp -d)
pid=
end() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        sleep 1
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap end EXIT
field() { awk -v name="$1:" '$1 == name { printf "%.1f", $2 / 1024 }' "/proc/$2/status"; }
for file in "$@"; do
    size=$(stat -c %s "$file")
    for editor in orv geany; do
        command -v "$editor" >/dev/null 2>&1 || [ "$editor" = orv ] || continue
        home="$scratch/$editor-home"
        rm -rf "$home"
        mkdir -p "$home/run"
        chmod 700 "$home/run"
        if [ "$editor" = orv ]; then
            HOME=$home XDG_CONFIG_HOME=$home/.config XDG_STATE_HOME=$home/.local/state XDG_RUNTIME_DIR=$home/run \
                "$orv" --foreground "$file" >/dev/null 2>&1 &
        else
            HOME=$home XDG_RUNTIME_DIR=$home/run geany --new-instance --no-plugins -c "$home/geany" "$file" \
                >/dev/null 2>&1 &
        fi
        pid=$!
        sleep "$settle"
        peak=$(field VmHWM "$pid")
        steady=$(field VmRSS "$pid")
        awk -v e="$editor" -v f="$(basename "$file")" -v s="$size" -v p="$peak" -v r="$steady" 'BEGIN {
            m = s / 1048576
            printf "%-6s %-12s size %7.1f MiB  peak %7.1f MiB (%.2fx)  steady %7.1f MiB (%.2fx)\n", e, f, m, p, p / m, r, r / m
        }'
        kill "$pid" 2>/dev/null || true
        sleep 1
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=
    done
done
