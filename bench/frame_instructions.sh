#!/bin/sh
# Instructions the notifier executes per feed frame, end to end (TLS,
# WebSocket, decode, parse, evaluate, status line), counted by callgrind.
# Unlike times on a shared VM, the count repeats exactly from run to run, so
# it shows small changes that timing noise would hide.
#
#   bench/frame_instructions.sh [build-dir] [frames]
#
# Runs bench/feed_throughput.py twice under callgrind, with `frames` and with
# three times as many; the difference divided by the extra frames leaves out
# start-up and connection set-up. Then lists the functions that execute the
# most instructions in the longer run (self cost). System calls are not
# counted: the kernel's share shows only in a perf profile.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
frames=${2:-20000}
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

total() {
  /usr/bin/python3 "$here/feed_throughput.py" --build "$build" --frames "$1" --idle 0.2 \
    --wrap "valgrind --tool=callgrind --callgrind-out-file=$out/$1.out" >"$out/$1.log" 2>&1 \
    || { cat "$out/$1.log" >&2; exit 1; }
  callgrind_annotate "$out/$1.out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}

short=$(total "$frames")
long=$(total $((frames * 3)))
echo "instructions per frame: $(( (long - short) / (frames * 2) ))"
echo
callgrind_annotate "$out/$((frames * 3)).out" | sed -n '/file:function/,$p' | head -${TOP:-25} | cut -c1-150
