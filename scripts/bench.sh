#!/usr/bin/env bash
# Builds the optimised benchmark builds (Linux, and Windows for Wine), runs
# every benchmark and prints one table: each figure, where it was measured,
# its value and its goal. It reports; a missed goal does not fail it (the
# figures come from whatever machine this runs on, shared or not). It exits
# non-zero when a build fails or a benchmark program cannot run to its end.
#
#   bash scripts/bench.sh [--seconds N] [--no-wine] [--jobs N] [--msvc-prefix DIR]
#
# --seconds sets the length of each whole-process window (default 10, the
# least the figures are defined over). Whole-process figures need UDP port
# 14043 on this machine; the measuring program waits up to a minute for it.
# --msvc-prefix DIR also builds the Microsoft-ABI build (windows-msvc, in
# build/msvc-bench, with the libc++ prepared in DIR, e.g.
# build/windows-msvc/msvc-prefix) and measures its pacing and smoothing under
# Wine beside the mingw-w64 build's. Logs: build/bench-logs/.
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -uo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
seconds=10
no_wine=0
jobs=${HANDCAST_JOBS:-8}
msvc_prefix=""
read_options bench.sh "--seconds count seconds" "--no-wine switch no_wine" "--jobs count jobs" \
  "--msvc-prefix text msvc_prefix" -- "$@"
wine=$((1 - no_wine))

bash scripts/install-deps.sh || { echo "bench.sh: installing the dependencies failed"; exit 1; }

logs="$root/build/bench-logs"
mkdir -p "$logs"
results="$logs/results.tsv"
: >"$results"
export WINEDEBUG=-all
export WINEPREFIX="$root/build/wineprefix"
status=0

build() {
  local preset=$1
  shift
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >"$logs/$preset-configure.log" 2>&1; then
    tail -n 40 "$logs/$preset-configure.log"
    return 1
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" --target "$@" >"$logs/$preset-build.log" 2>&1; then
    grep -E "error|Error" "$logs/$preset-build.log" | head -n 40
    return 1
  fi
}

# run SYSTEM NAME FOLDER COMMAND...: runs one benchmark program in FOLDER
# (its bin folder, where the plug-in and lz4 libraries lie), keeps its whole
# output in the log, and adds its RESULT lines, tagged with the system, to
# the table.
run() {
  local system=$1 name=$2 folder=$3
  shift 3
  echo "=== $system: $name"
  local log="$logs/$system-$name.log"
  (cd "$folder" && "$@") >"$log" 2>&1
  local result=$?
  grep -E '^RESULT' "$log" | sed -e 's/\r$//' -e "s/^RESULT\t\([^\t]*\)\t/\1\t$system\t/" >>"$results"
  if [ $result -ne 0 ] || ! grep -qE '^RESULT' "$log"; then
    echo "bench.sh: $name on $system failed (exit $result); log: $log"
    grep -vE '^RESULT|RokokoUDPReceiver' "$log" | tail -n 20
    status=1
  fi
}

# desk SLUG NAME RATE DURATION HOST-OPTIONS... -- SENDER-NAMES...: runs the
# desk tool handcast-host on the built plug-in for DURATION seconds with a
# sender of LZ4 frames of the actors SENDER-NAMES at RATE per second (one
# datagram only when RATE is 0, leaving the devices idle), measures its CPU
# against the idle floor while it runs (handcast-measure's desk measurement; judged
# against its goal only for idle devices), and adds a line for the frames it
# lost to the table. One datagram holds at most 8 actors with LZ4, so a real
# stream gives at most 16 devices; the tests check 20 with a stand-in plug-in.
desk() {
  local slug=$1 name=$2 rate=$3 duration=$4
  shift 4
  local host_options=()
  while [ "$1" != "--" ]; do host_options+=("$1"); shift; done
  shift
  local log="$logs/linux-desk-$slug.log"
  echo "=== linux: desk tool, $name"
  (cd "$bin" && exec ./handcast-host --quiet --duration "$duration" "${host_options[@]}") >"$log" 2>&1 &
  local host=$!
  sleep 1
  local names=$1 sender="" goal=0
  if [ "$rate" = 0 ]; then
    "$bin/handcast-stream" --names "$names" --lz4 --frames 1 >/dev/null 2>&1
    goal=1.5
  else
    "$bin/handcast-stream" --names "$names" --lz4 --fps "$rate" --duration $((duration - 2)) >/dev/null 2>&1 &
    sender=$!
  fi
  sleep 2
  run linux "desk-$slug-cpu" "$bin" "$bin/handcast-measure" --only desk --desk-pid "$host" --desk-goal "$goal" \
    --seconds $((duration - 6)) --desk-label "handcast-host --quiet ${host_options[*]}, $name"
  [ -z "$sender" ] || wait "$sender"
  wait "$host"
  local devices frames lost
  devices=$(grep -cE '^  .*: [0-9]+ frames in' "$log")
  frames=$(grep -oE '^  .*: [0-9]+ frames in' "$log" | grep -oE '[0-9]+ frames' | awk '{s += $1} END {print s + 0}')
  lost=$(grep -oE '[0-9]+ lost \(' "$log" | awk '{s += $1} END {print s + 0}')
  local verdict=yes
  [ "$lost" -eq 0 ] || verdict=NO
  printf 'desk\tlinux\thandcast-host %s: frames lost (%s s)\t%s of %s frames of %s devices\t0\t%s\n' \
    "$name" "$duration" "$lost" "$frames" "$devices" "$verdict" >>"$results"
  rm -f "$logs/desk-record.csv"
}

if build bench handcast_pipeline_benchmark handcast-measure handcast-host handcast-stream Handcast \
    handcast-replay-jitter; then
  bin="$root/build/bench/bin"
  run linux pipeline "$bin" "$bin/handcast_pipeline_benchmark"
  run linux measure "$bin" "$bin/handcast-measure" --seconds "$seconds"
  run linux overload "$bin" "$bin/handcast-measure" --only overload --seconds "$seconds"
  run linux smoothing "$bin" "$bin/handcast-measure" --only smoothing --seconds "$seconds"
  run linux replay-jitter "$bin" bash "$root/scripts/replay-jitter.sh" "$bin" "$seconds"
  desk_seconds=$((seconds + 10))
  # The kernel counts another process's CPU in ticks of 10 ms: the idle
  # figure, about 2.5% of a core, needs windows of 10 s to be read to 4%.
  desk idle "10 idle capturing devices at 120/s" 0 $((4 * seconds + 10)) -- "Ann,Ben,Cid,Dan,Eve"
  eight="Ann,Ben,Cid,Dan,Eve,Fay,Gus,Hal"
  desk 240 "16 devices at 240/s, 8 actors LZ4 at 60/s" 60 "$desk_seconds" --rate 240 -- "$eight"
  desk 240-record "16 devices at 240/s recording, 8 actors LZ4 at 60/s" 60 "$desk_seconds" --rate 240 \
    --record "$logs/desk-record.csv" -- "$eight"
else
  echo "bench.sh: the Linux benchmark build failed"
  status=1
fi

if [ "$wine" -eq 1 ]; then
  if build bench-windows handcast-measure; then
    bin="$root/build/bench-windows/bin"
    # The wineserver of this prefix does part of the work of every wait and
    # wake-up under Wine: the prefix's one server, started first, so that its
    # CPU can be counted, and ended however the run ends.
    sh scripts/wine-prefix.sh --serve "$WINEPREFIX" || exit 1
    trap 'sh scripts/wine-prefix.sh --stop "$WINEPREFIX"' EXIT
    server=""
    for stat in /proc/[0-9]*/comm; do
      pid=${stat#/proc/}
      pid=${pid%/comm}
      [ "$(cat "$stat" 2>/dev/null)" = wineserver64 ] || continue
      if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then server=$pid; fi
    done
    run wine measure "$bin" /usr/lib/wine/wine64 "$bin/handcast-measure.exe" --seconds "$seconds" \
      ${server:+--wineserver-pid "$server"}
    run wine smoothing "$bin" /usr/lib/wine/wine64 "$bin/handcast-measure.exe" --only smoothing --seconds "$seconds"
    if [ -n "$msvc_prefix" ]; then
      # The Microsoft-ABI plug-in imports the host classes from the program
      # that loads it, so handcast-measure is built as the handcast-host.exe
      # of a folder of its own.
      echo "=== windows-msvc: configure and build"
      msvc="$root/build/msvc-bench"
      if cmake --preset windows-msvc -B "$msvc" -DHANDCAST_BUILD_BENCHMARKS=ON -DHANDCAST_BUILD_TESTS=OFF \
          -DCMAKE_BUILD_TYPE=Release -DHANDCAST_MSVC_PREFIX="$msvc_prefix" >"$logs/msvc-bench-configure.log" 2>&1 &&
        cmake --build "$msvc" -j "$jobs" --target handcast-measure >"$logs/msvc-bench-build.log" 2>&1; then
        folder="$msvc/bin/handcast-measure"
        run wine-msvc measure "$folder" /usr/lib/wine/wine64 "$folder/handcast-host.exe" --only pacing \
          --seconds "$seconds"
        run wine-msvc smoothing "$folder" /usr/lib/wine/wine64 "$folder/handcast-host.exe" --only smoothing \
          --seconds "$seconds"
      else
        tail -n 40 "$logs/msvc-bench-configure.log" "$logs/msvc-bench-build.log" 2>/dev/null
        echo "bench.sh: the Microsoft-ABI benchmark build failed"
        status=1
      fi
    fi
  else
    echo "bench.sh: the Windows benchmark build failed"
    status=1
  fi
fi

# Each Windows build's pacing under Wine against the Linux build's, and the
# Microsoft-ABI build's against the mingw-w64 one's, all from this run:
# frames per second and p99 gap / period at each rate, within 3%.
awk -F'\t' '
  $1 == "pacing" && ($3 ~ /frames per second over/ || $3 ~ /percentile gap/) {
    rate = $3; sub(/^one device at /, "", rate); sub(/:.*/, "", rate)
    kind = ($3 ~ /frames per second/) ? "frames per second" : "p99 gap / period"
    split($4, measured, " "); value[$2, kind, rate] = measured[1]; seen[kind, rate] = 1
  }
  function compare(side, against, name, key, part,    ratio) {
    split(key, part, SUBSEP)
    if (!((against, part[1], part[2]) in value) || !((side, part[1], part[2]) in value)) return
    if (value[against, part[1], part[2]] == 0) return
    ratio = value[side, part[1], part[2]] / value[against, part[1], part[2]]
    printf "pacing\t%s/%s\tone device at %s: %s, %s\t%.3f (%s against %s)\twithin 3%%\t%s\n",
      side, against, part[2], part[1], name, ratio, value[side, part[1], part[2]],
      value[against, part[1], part[2]], (ratio >= 0.97 && ratio <= 1.03) ? "yes" : "NO"
  }
  END {
    for (key in seen) {
      compare("wine", "linux", "Wine against Linux", key)
      compare("wine-msvc", "linux", "Microsoft ABI under Wine against Linux", key)
      compare("wine-msvc", "wine", "Microsoft ABI against mingw-w64, both under Wine", key)
    }
  }' "$results" | sort >>"$results"

echo
echo "=== Figures (subject: what is measured; system: where; ok?: '-' is reported without a goal)"
{
  printf 'subject\tsystem\tfigure\tmeasured\tgoal\tok?\n'
  # The subjects in the order docs/benchmarks.md takes them, any other after
  # them; within a subject, the order the programs printed.
  awk -F'\t' 'BEGIN {
      n = split("decode allocations library idle desk pacing latency capacity overload adversarial smoothing replay", order, " ")
      for (i = 1; i <= n; ++i) rank[order[i]] = i
    }
    { printf "%d\t%s\n", ($1 in rank) ? rank[$1] : n + 1, $0 }' "$results" | sort -s -t$'\t' -k1,1n | cut -f 2-
} | column -t -s $'\t'
exit $status
