#!/usr/bin/env bash
# Compares the plug-in of this tree with that of an earlier commit under
# overload, in one run on one machine: the highest loss-free rate of 1- and
# 5-actor LZ4 datagrams and the latency at 120 datagrams/s
# (handcast-measure's overload measurement). Both plug-ins are measured by
# this tree's handcast-measure, each loaded from a folder of its own, in
# alternating rounds, so that both sides see the machine in much the same
# state. Linux only (the kernel's count of dropped datagrams). Binds UDP
# port 14043.
#
#   scripts/bench-overload.sh [--before COMMIT] [--seconds S] [--trials N] [--rounds R]
#
# COMMIT: the plug-in to compare with (default 68ce770, the last commit whose
# receive thread decoded every datagram). S: seconds per window (default 5);
# N: windows per stream (default 6); R: rounds per side (default 1). Prints
# the RESULT lines with the side (before/after) in place of "RESULT" and
# keeps them, with the logs, in build/overload/.
set -euo pipefail
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

before=68ce770
seconds=5
trials=6
rounds=1
read_options bench-overload.sh "--before text before" "--seconds count seconds" "--trials count trials" \
  "--rounds count rounds" -- "$@"

jobs=${HANDCAST_JOBS:-$(nproc)}
work="$root/build/overload"
mkdir -p "$work"
cd "$root"

echo "=== this tree: bench preset"
cmake --preset bench >"$work/after-configure.log" 2>&1
cmake --build --preset bench -j "$jobs" --target handcast-measure Handcast lz4 >"$work/after-build.log" 2>&1

echo "=== $before: its plug-in"
source_tree="$work/before-src"
if [[ ! -d "$source_tree" ]]; then
  git worktree add --detach "$source_tree" "$before" >"$work/before-worktree.log" 2>&1
else
  git -C "$source_tree" checkout --detach "$before" >"$work/before-worktree.log" 2>&1
fi
(cd "$source_tree" && cmake --preset bench >"$work/before-configure.log" 2>&1 &&
  cmake --build --preset bench -j "$jobs" --target Handcast lz4 >"$work/before-build.log" 2>&1)

# Each side: this tree's measuring program, host stand-in and lz4 library,
# beside the side's plug-in (loaded from the program's folder).
for side in before after; do
  rm -rf "${work:?}/$side"
  mkdir -p "$work/$side"
  cp "$root/build/bench/bin/handcast-measure" "$root/build/bench/bin/lz4.so" "$work/$side/"
done
cp "$source_tree/build/bench/bin/Handcast.so" "$work/before/"
cp "$root/build/bench/bin/Handcast.so" "$work/after/"

for ((round = 1; round <= rounds; ++round)); do
  for side in before after; do
    echo "=== round $round: $side"
    "$work/$side/handcast-measure" --only overload --seconds "$seconds" --trials "$trials" \
      2> >(sed "s/^/$side: /" >&2) | sed -n "s/^RESULT\t/$side\t/p" | tee -a "$work/results.tsv"
  done
done
