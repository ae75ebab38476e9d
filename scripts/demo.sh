#!/usr/bin/env bash
# The demo: builds the Linux plug-in and tools if needed, then plays Motive
# (handcast-host) and Rokoko Studio (handcast-stream, two actors, LZ4) against
# each other on this machine for about 20 seconds. Four hand devices appear
# and their fingers move; a summary follows. Meanwhile the hand view is served
# at http://127.0.0.1:8080/ (HANDCAST_DEMO_WEB=[ADDRESS:]PORT to change it):
# open it in a browser on this machine to see the hands. It installs only
# what it builds with and builds in build/demo, without the test suites,
# with HANDCAST_DEMO_JOBS parallel jobs (default 4, at most the processors).
#
#   bash scripts/demo.sh [--seconds N]
#
# --seconds sets how long the stream runs (default 20).
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=20
read_options demo.sh "--seconds count seconds" -- "$@"
web=${HANDCAST_DEMO_WEB:-127.0.0.1:8080}
cores=$(nproc)
jobs=${HANDCAST_DEMO_JOBS:-$((cores < 4 ? cores : 4))}
case "$jobs" in
  '' | *[!0-9]* | 0) echo "demo: HANDCAST_DEMO_JOBS must be a whole number above 0, not \"$jobs\"" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh --demo

echo "Building (Linux, $jobs jobs)..."
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHANDCAST_BUILD_TESTS=OFF \
    >build-demo-configure.log 2>&1 || { cat build-demo-configure.log; exit 1; }
rm -f build-demo-configure.log
cmake --build build/demo -j "$jobs" --target Handcast lz4 handcast-host handcast-stream >/dev/null

bin=build/demo/bin
"$bin/handcast-stream" --actors 2 --names Ann,Ben --lz4 --duration "$seconds" &
sender=$!
trap 'kill $sender 2>/dev/null || true' EXIT

echo "Open the hand view in a browser on this computer, at the address after \"hand view:\" below."
status=0
"$bin/handcast-host" "$bin/Handcast.so" --web "$web" --duration $((seconds + 1)) || status=$?
wait $sender 2>/dev/null || true
if [ $status -eq 4 ]; then
  # handcast-host's advice names its own option, which the demo sets.
  echo "demo: the hand view could not be served on $web; run the demo with another address, e.g." \
       "HANDCAST_DEMO_WEB=127.0.0.1:8081 bash scripts/demo.sh" >&2
fi
exit $status
