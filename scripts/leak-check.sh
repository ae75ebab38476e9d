#!/usr/bin/env bash
# Runs the demo pair under LeakSanitizer: the host simulator (handcast-host)
# with the plug-in loaded, fed by the stream sender (handcast-stream, two
# actors, LZ4) for HANDCAST_LEAK_SECONDS (default 60), both from the ASan+UBSan
# build. Fails when either program fails, when the devices never streamed,
# or when LeakSanitizer (or ASan, UBSan) reports anything at exit. Prints the
# host simulator's summary.
#
#   bash scripts/leak-check.sh [--seconds N] [--build DIR]
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -uo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${HANDCAST_LEAK_SECONDS:-60}
build="$root/build/linux-asan"
read_options leak-check.sh "--seconds count seconds" "--build text build" -- "$@"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset linux-asan -B "$build" >/dev/null || exit 1
fi
cmake --build "$build" -j "$(nproc)" --target Handcast lz4 handcast-host handcast-stream >/dev/null || exit 1

bin="$build/bin"
work="$build/leak-check"
rm -rf "$work"
mkdir -p "$work"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

echo "leak check: demo pair for $seconds s under LeakSanitizer"
"$bin/handcast-host" "$bin/Handcast.so" --duration "$seconds" --quiet >"$work/host.log" 2>&1 &
host=$!
# The sender ends a little before the host, so that the host's last second
# shows the stream stopping rather than its own unload.
"$bin/handcast-stream" --actors 2 --names Ann,Ben --lz4 --duration $((seconds > 3 ? seconds - 2 : 1)) \
  >"$work/stream.log" 2>&1
stream_status=$?
wait $host
host_status=$?

status=0
if [ $host_status -ne 0 ]; then
  echo "leak check: handcast-host exited with $host_status; log: $work/host.log"
  status=1
fi
if [ $stream_status -ne 0 ]; then
  echo "leak check: handcast-stream exited with $stream_status; log: $work/stream.log"
  status=1
fi
if grep -qE "ERROR: (LeakSanitizer|AddressSanitizer)|runtime error:" "$work/host.log" "$work/stream.log"; then
  echo "leak check: the sanitizers reported:"
  grep -hE -A30 "ERROR: (LeakSanitizer|AddressSanitizer)|runtime error:" "$work/host.log" "$work/stream.log" | head -n 60
  status=1
fi
if ! grep -q "Created new device: Ben_RightHand" "$work/host.log"; then
  echo "leak check: the plug-in never created the demo's devices; log: $work/host.log"
  status=1
fi
# The simulator's closing summary.
sed -n '/[Ss]ummary/,$p' "$work/host.log" | tail -n 12
if [ $status -eq 0 ]; then
  echo "leak check ok: no leak, no sanitizer report in $seconds s of the demo"
fi
exit $status
