#!/usr/bin/env bash
# The hand view in a real browser. For each known pose (an open hand, a fist,
# a thumbs-up; replay files made by hand_view_check) this runs, as a user
# would, handcast-host with the plug-in and --web on a free port, and
# handcast-stream replaying the pose; once both hand devices capture, it has
# headless chromium dump the page's DOM and take a screenshot, stops the
# tools, and lets hand_view_check compare the joint positions the page
# computed with the forward kinematics of the channels handcast-host
# recorded. Screenshots and logs stay in OUT_DIR.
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
for pose in open fist thumbs_up; do
  echo "== $pose"
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # --duration only bounds a run that goes wrong; the test stops it sooner.
  "${launcher[@]}" "$host" --plain --web 127.0.0.1:0 --rate 120 --duration 60 \
      --record "$out/$pose.csv" "$plugin" >"$fifo" 2>&1 &
  host_pid=$!
  exec {host_out}<"$fifo"
  rm -f "$fifo"
  url=""
  devices=0
  stream_started=0
  # Each line is awaited (up to 30 s); the loop ends once both devices
  # capture, or when the host exits.
  while IFS= read -r -t 30 line <&"$host_out"; do
    echo "$line" >>"$out/$pose-host.log"
    case "$line" in
      "hand view: "*) url=${line#hand view: } ;;
      "device Pose_"*": capturing"*) devices=$((devices + 1)) ;;
    esac
    if [ -n "$url" ] && [ $stream_started -eq 0 ]; then
      "${launcher[@]}" "$stream" --replay "$out/$pose.jsonl" --loop --fps 60 --duration 60 \
          >"$out/$pose-stream.log" 2>&1 &
      stream_pid=$!
      stream_started=1
    fi
    [ $devices -ge 2 ] && break
  done
  cat <&"$host_out" >>"$out/$pose-host.log" &
  drain_pid=$!
  if [ -z "$url" ] || [ $devices -lt 2 ]; then
    echo "FAILED: handcast-host did not serve the view with both devices (see $out/$pose-host.log)"
    cat "$out/$pose-host.log"
    exit 1
  fi
  echo "$url: both devices capture"
  browser --dump-dom "$url?hold" >"$out/$pose.html"
  browser --window-size=940,760 --screenshot="$out/$pose.png" "$url?hold" >/dev/null
  kill "$stream_pid" 2>/dev/null || true
  wait "$stream_pid" 2>/dev/null || true
  stream_pid=""
  kill -INT "$host_pid"
  wait "$host_pid" || { echo "FAILED: handcast-host exited with status $?"; failed=1; }
  host_pid=""
  wait "$drain_pid" || true
  exec {host_out}<&-
  [ -s "$out/$pose.png" ] || { echo "FAILED: no screenshot of $pose"; failed=1; }
  "${launcher[@]}" "$check" compare "$pose" "$out/$pose.csv" "$out/$pose.html" || failed=1
done
echo "screenshots: $out/open.png $out/fist.png $out/thumbs_up.png"
exit $failed
