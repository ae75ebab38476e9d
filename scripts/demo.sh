#!/usr/bin/env bash
# The demo: builds the Linux plug-in and tools if needed, then plays Motive
# (handcast-host) and Rokoko Studio (handcast-stream, two actors, LZ4) against
# each other on this machine for about 20 seconds. Four hand devices appear
# and their fingers move; a summary follows. Meanwhile the hand view is served
# at http://127.0.0.1:8080/ (HANDCAST_DEMO_WEB=[ADDRESS:]PORT to change it):
# open it in a browser on this machine to see the hands.
#
#   bash scripts/demo.sh [seconds]
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${1:-20}
web=${HANDCAST_DEMO_WEB:-127.0.0.1:8080}

bash scripts/install-deps.sh

echo "Building (Linux)..."
cmake --preset linux >build-demo-configure.log 2>&1 || { cat build-demo-configure.log; exit 1; }
rm -f build-demo-configure.log
cmake --build --preset linux -j "$(nproc)" --target Handcast lz4 handcast-host handcast-stream >/dev/null

bin=build/linux/bin
"$bin/handcast-stream" --actors 2 --names Ann,Ben --lz4 --duration "$seconds" &
sender=$!
trap 'kill $sender 2>/dev/null || true' EXIT

echo "Open the hand view in a browser on this computer, at the address after \"hand view:\" below."
"$bin/handcast-host" "$bin/Handcast.so" --web "$web" --duration $((seconds + 1))
wait $sender 2>/dev/null || true
