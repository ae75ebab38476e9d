#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build for a bounded time, each on a
# working copy of its seeds (the committed fuzz/corpus/<target>/ and the ones
# our tools generate into the build, fuzz/seeds/<target>/) with its
# dictionary fuzz/<target>.dict if there is one, and prints one line per
# target: "fuzz <target> ok: <runs> runs in <seconds> s" or the crash.
# Standard error of the code under test is closed (libFuzzer keeps its own
# and the sanitizers' reports); a failing run's log names the crashing input.
#
#   bash scripts/fuzz.sh [--seconds N] [--build DIR]
# Longer runs: bash scripts/fuzz.sh --seconds 3600
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -uo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
seconds=60
build="$root/build/fuzz"
read_options fuzz.sh "--seconds count seconds" "--build text build" -- "$@"

case "$build" in
  /*) ;;
  *) build="$root/$build" ;;
esac

if [ ! -d "$build/bin" ]; then
  cmake --preset fuzz -B "$build" >/dev/null || exit 1
fi
cmake --build "$build" -j "$(nproc)" >/dev/null || exit 1

shopt -s nullglob
targets=("$build"/bin/*_fuzzer)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets in $build/bin"
  exit 1
fi

status=0
work="$build/fuzz-work"
mkdir -p "$work"
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzzer)
  corpus="$work/$name-corpus"
  artifacts="$work/$name-artifacts"
  rm -rf "$corpus" "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  for seeds in "$root/fuzz/corpus/$name" "$build/fuzz/seeds/$name"; do
    if [ -d "$seeds" ]; then
      cp -r "$seeds/." "$corpus/"
    fi
  done
  dict=()
  if [ -f "$root/fuzz/$name.dict" ]; then
    dict=(-dict="$root/fuzz/$name.dict")
  fi
  log="$work/$name.log"
  (cd "$build/bin" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=2 "${dict[@]}" -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus") >"$log" 2>&1
  result=$?
  runs=$(grep -oE 'Done [0-9]+ runs' "$log" | grep -oE '[0-9]+' | tail -n 1)
  if [ $result -eq 0 ]; then
    echo "fuzz $name ok: ${runs:-?} runs in $seconds s"
  else
    echo "fuzz $name FAILED (exit $result); log: $log"
    grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -n 10
    status=1
  fi
done
exit $status
