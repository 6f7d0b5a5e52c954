#!/bin/sh
# Peak and steady resident size of the editor holding a 1 GiB text file, a 100 MB, a 10 MB and a
# 1 MB C file and a 47 MB JSON file on one line, each opened in a process of its own.
#   bench/memory.sh [path to bench_memory]   (default: build/bench/bench/bench_memory)
set -eu
program=${1:-build/bench/bench/bench_memory}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$program" generate "$dir"
for file in plain.txt large.c medium.c small.c one_line.json; do
    "$program" measure "$dir/$file"
done
