#!/usr/bin/env bash
# The hand view in a real browser. For each known pose (an open hand, a fist,
# a thumbs-up; replay files made by hand_view_check) this runs, as a user
# would, handcast-host with the plug-in and --web on a free port, and
# handcast-stream replaying the pose; once both hand devices capture, it has
# headless chromium dump the page's DOM and take a screenshot, stops the
# tools, and lets hand_view_check compare the joint positions the page
# computed with the forward kinematics of the channels handcast-host
# recorded. Then the same with ten moving actors: twenty devices, all shown
# live. Screenshots and logs stay in OUT_DIR.
#
#   hand_view_browser_test.sh OUT_DIR HOST STREAM PLUGIN CHECK CHROMIUM [LAUNCHER]
#
# LAUNCHER runs the Windows build's programs (Wine); chromium, a Linux
# program, then reaches the Windows tool's server through Wine's sockets.
set -euo pipefail

out=$1 host=$2 stream=$3 plugin=$4 check=$5 chromium=$6
launcher=()
if [ $# -ge 7 ] && [ -n "$7" ]; then launcher=("$7"); fi

mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.html "$out"/*.csv "$out"/*.log
"${launcher[@]}" "$check" poses "$out"

browser_flags=(--headless --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --hide-scrollbars --timeout=3000)
if [ "$(id -u)" -eq 0 ]; then browser_flags+=(--no-sandbox); fi

browser() {
  local profile
  profile=$(mktemp -d)
  "$chromium" "${browser_flags[@]}" --user-data-dir="$profile" "$@" 2>>"$out/chromium.log"
  local status=$?
  rm -rf "$profile"
  return $status
}

host_pid=""
stream_pid=""
cleanup() {
  [ -n "$stream_pid" ] && kill "$stream_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
}
trap cleanup EXIT

failed=0
# run_case NAME REPLAY DEVICES: the tools with REPLAY looping until DEVICES
# devices capture, then the browser; leaves NAME.html, NAME.png, NAME.csv.
run_case() {
  local name=$1 replay=$2 want=$3
  echo "== $name"
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # --duration only bounds a run that goes wrong; the test stops it sooner.
  "${launcher[@]}" "$host" --plain --web 127.0.0.1:0 --rate 120 --duration 60 \
      --record "$out/$name.csv" "$plugin" >"$fifo" 2>&1 &
  host_pid=$!
  exec {host_out}<"$fifo"
  rm -f "$fifo"
  local url="" devices=0 line
  # Each line is awaited (up to 30 s); the loop ends once the devices
  # capture, or when the host exits.
  while IFS= read -r -t 30 line <&"$host_out"; do
    echo "$line" >>"$out/$name-host.log"
    case "$line" in
      "hand view: "*)
        url=${line#hand view: }
        "${launcher[@]}" "$stream" --replay "$replay" --loop --lz4 --fps 60 --duration 60 \
            >"$out/$name-stream.log" 2>&1 &
        stream_pid=$!
        ;;
      "device "*": capturing"*) devices=$((devices + 1)) ;;
    esac
    [ $devices -ge "$want" ] && break
  done
  cat <&"$host_out" >>"$out/$name-host.log" &
  local drain_pid=$!
  if [ -z "$url" ] || [ $devices -lt "$want" ]; then
    echo "FAILED: handcast-host did not serve the view with $want devices (see $out/$name-host.log)"
    cat "$out/$name-host.log"
    exit 1
  fi
  echo "$url: $devices devices capture"
  browser --dump-dom "$url?hold" >"$out/$name.html"
  browser --window-size=940,"$4" --screenshot="$out/$name.png" "$url?hold" >/dev/null
  kill "$stream_pid" 2>/dev/null || true
  wait "$stream_pid" 2>/dev/null || true
  stream_pid=""
  kill -INT "$host_pid"
  wait "$host_pid" || { echo "FAILED: handcast-host exited with status $?"; failed=1; }
  host_pid=""
  wait "$drain_pid" || true
  exec {host_out}<&-
  [ -s "$out/$name.png" ] || { echo "FAILED: no screenshot of $name"; failed=1; }
}

for pose in open fist thumbs_up; do
  run_case "$pose" "$out/$pose.jsonl" 2 760
  "${launcher[@]}" "$check" compare "$pose" "$out/$pose.csv" "$out/$pose.html" || failed=1
done

# Twenty devices at once: ten actors of the moving synthetic scene.
"${launcher[@]}" "$check" crowd 10 120 "$out/crowd.jsonl"
run_case crowd "$out/crowd.jsonl" 20 3000
"${launcher[@]}" "$check" count 20 "$out/crowd.html" || failed=1

echo "screenshots: $out/open.png $out/fist.png $out/thumbs_up.png $out/crowd.png"
exit $failed
