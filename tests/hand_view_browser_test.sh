#!/usr/bin/env bash
# The hand view in a real browser. First real Rokoko Studio hands: one frame
# (made by hand_view_check from the frames in DATA_DIR) whose actors are the
# six real frames' hands, the README's three faults made on them and the
# synthetic scene's fist and open hand; as a user would, this runs
# handcast-host with the plug-in and --web on a free port and
# handcast-stream replaying that frame; once all 22 hand devices capture, it
# has headless chromium dump the page's DOM and take a screenshot (also
# both laid out 400 px wide, where the page must fit and the open hand's
# fingers must not lie on one another in the side view), stops the tools,
# and lets hand_view_check compare the joint positions the page computed
# with the recorded channels and with the frames' own joint positions. Then twenty devices, most of them created
# while the page is open: all must show, live, without a reload, none with a
# stream age of a stopped stream. Then the set-up faults a technician meets
# before any hand arrives, each of which the page must explain: UDP 14043
# held by a second copy of the host (the plug-in's line on the page), nothing
# arriving (its silence line), frames without actors (the default devices'
# cards in the no-actors state). Last, two actors at 1200x900: all four
# cards inside the window. Screenshots and logs stay in OUT_DIR.
#
#   hand_view_browser_test.sh OUT_DIR HOST STREAM PLUGIN CHECK CHROMIUM DATA_DIR [LAUNCHER]
#
# LAUNCHER runs the Windows build's programs (Wine); chromium, a Linux
# program, then reaches the Windows tool's server through Wine's sockets.
set -euo pipefail

out=$1 host=$2 stream=$3 plugin=$4 check=$5 chromium=$6 data=$7
launcher=()
if [ $# -ge 8 ] && [ -n "$8" ]; then launcher=("$8"); fi

mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.html "$out"/*.csv "$out"/*.log
"${launcher[@]}" "$check" studio "$data" "$out/studio.jsonl"

browser_flags=(--headless --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --hide-scrollbars)
if [ "$(id -u)" -eq 0 ]; then browser_flags+=(--no-sandbox); fi

# browser MS ARGS...: chromium until the page is MS milliseconds old (the page's
# "?hold" keeps its load event open until then).
browser() {
  local timeout=$1 profile status
  shift
  profile=$(mktemp -d)
  "$chromium" "${browser_flags[@]}" --timeout="$timeout" --user-data-dir="$profile" "$@" \
      2>>"$out/chromium.log"
  status=$?
  rm -rf "$profile"
  return $status
}

host_pid="" host_out="" host_log="" url="" holder_pid=""
streams=()
cleanup() {
  for pid in "${streams[@]}" $host_pid $holder_pid; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# start_host NAME: handcast-host with the plug-in, --web on a free port and
# --record NAME.csv; its output is read through a pipe (await_host).
start_host() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  host_log="$out/$1-host.log"
  # --duration only bounds a run that goes wrong; the test stops it sooner.
  "${launcher[@]}" "$host" --plain --web 127.0.0.1:0 --rate 120 --duration 60 \
      --record "$out/$1.csv" "$plugin" >"$fifo" 2>&1 &
  host_pid=$!
  exec {host_out}<"$fifo"
  rm -f "$fifo"
  url=""
  await_host "hand view: http*" 1 || return 1
}

# await_host PATTERN N: reads the host's lines until N more have matched
# PATTERN; each line is awaited for up to 30 s. Sets url from "hand view:".
await_host() {
  local pattern=$1 want=$2 seen=0 line
  while IFS= read -r -t 30 line <&"$host_out"; do
    echo "$line" >>"$host_log"
    case "$line" in "hand view: http"*) url=${line#hand view: } ;; esac
    # shellcheck disable=SC2254
    case "$line" in $pattern) seen=$((seen + 1)) ;; esac
    [ $seen -ge "$want" ] && return 0
  done
  echo "FAILED: handcast-host never printed \"$pattern\" ($want times); its output:"
  cat "$host_log"
  return 1
}

# start_stream NAME ARGS...: handcast-stream, until stop_all.
start_stream() {
  local name=$1
  shift
  "${launcher[@]}" "$stream" --lz4 --fps 60 --duration 60 "$@" >>"$out/$name-stream.log" 2>&1 &
  streams+=($!)
}

# stop_streams: the senders only.
stop_streams() {
  for pid in "${streams[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  streams=()
}

# stop_all NAME [STATUS]: the senders, then the host with Ctrl-C, which ends
# it the way a user does (its recording complete); it must exit with STATUS
# (default 0; 5 for a run in which no hand data arrived).
stop_all() {
  local want=${2:-0} status=0
  for pid in "${streams[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  streams=()
  cat <&"$host_out" >>"$host_log" &
  local drain=$!
  kill -INT "$host_pid"
  wait "$host_pid" || status=$?
  if [ "$status" -ne "$want" ]; then echo "FAILED: handcast-host exited with status $status, not $want"; failed=1; fi
  host_pid=""
  wait "$drain" || true
  exec {host_out}<&-
  [ -s "$out/$1.png" ] || { echo "FAILED: no screenshot of $1"; failed=1; }
}

failed=0
echo "== studio"
start_host studio || exit 1
start_stream studio --replay "$out/studio.jsonl" --loop
await_host "device *: capturing*" 22 || exit 1
echo "$url: 22 hands capture"
browser 3000 --dump-dom "$url?hold" >"$out/studio.html"
browser 3000 --window-size=940,2400 --screenshot="$out/studio.png" "$url?hold" >/dev/null
browser 3000 --window-size=400,1200 --screenshot="$out/studio-400.png" "$url?hold" >/dev/null
browser 3000 --dump-dom "$url?hold&width=400" >"$out/studio-400.html"
stop_all studio
"${launcher[@]}" "$check" compare "$data" "$out/studio.csv" "$out/studio.html" || failed=1
"${launcher[@]}" "$check" layout "$out/studio-400.html" || failed=1

# Twenty devices, eighteen of them created while the page is open: one
# actor first, then, from a second sender once the first has stopped (one
# sender is followed at a time), ten actors of the moving synthetic scene
# (the first of which is the same actor, by its name), impaired on purpose:
# every card shows the stream's loss and jitter.
echo "== crowd"
"${launcher[@]}" "$check" crowd 10 120 "$out/crowd.jsonl"
start_host crowd || exit 1
start_stream crowd --actors 1 --names Solo
await_host "device Solo_*: capturing*" 2 || exit 1
browser 6000 --dump-dom "$url?hold" >"$out/crowd.html" &
page=$!
await_host "hand view: a browser opened the view*" 1 || exit 1
stop_streams
start_stream crowd --replay "$out/crowd.jsonl" --loop --loss 0.05 --jitter 3 --seed 3
await_host "device *: capturing*" 18 || exit 1
echo "$url: 20 devices capture"
wait $page || { echo "FAILED: chromium exited with status $?"; failed=1; }
browser 3000 --window-size=940,2900 --screenshot="$out/crowd.png" "$url?hold" >/dev/null
stop_all crowd
"${launcher[@]}" "$check" count 20 "$out/crowd.html" || failed=1
# The impaired stream's loss and jitter on every device's card.
figures=$(grep -o 'receiving, [0-9.]* frames/s from the sender, loss [^<]*, jitter [^<]*' "$out/crowd.html" | wc -l)
if [ "$figures" -lt 20 ]; then
  echo "FAILED: $figures of 20 device cards show the stream's loss and jitter"
  failed=1
fi

"${launcher[@]}" "$check" boxes "$out/studio-400.html" column || failed=1

# snap NAME: the page's DOM and a picture of it, in a window of 1200x900.
snap() {
  browser 3000 --window-size=1200,900 --dump-dom "$url?hold" >"$out/$1.html"
  browser 3000 --window-size=1200,900 --screenshot="$out/$1.png" "$url?hold" >/dev/null
}

echo "== port held"
# A second copy of the host holds the port first, as happens in the field.
fifo=$(mktemp -u)
mkfifo "$fifo"
"${launcher[@]}" "$host" --quiet --duration 60 "$plugin" >"$fifo" 2>&1 &
holder_pid=$!
exec {holder_out}<"$fifo"
rm -f "$fifo"
held=0
while IFS= read -r -t 30 line <&"$holder_out"; do
  echo "$line" >>"$out/holder.log"
  case "$line" in "log: Successfully connected"*) held=1; break ;; esac
done
[ $held -eq 1 ] || { echo "FAILED: the first handcast-host never listened"; exit 1; }
cat <&"$holder_out" >>"$out/holder.log" &
holder_drain=$!
start_host port-held || exit 1
await_host "log: ?Handcast? Another program holds UDP port 14043*" 1 || exit 1
snap port-held
stop_all port-held 5
kill -INT "$holder_pid"
wait "$holder_pid" || true
holder_pid=""
wait "$holder_drain" || true
exec {holder_out}<&-
"${launcher[@]}" "$check" hostlog "$out/port-held.html" 0 "[Handcast] Another program holds UDP port 14043" ||
  failed=1

echo "== silence"
start_host silence || exit 1
await_host "log: ?Handcast? Nothing has arrived on UDP port 14043*" 1 || exit 1
snap silence
stop_all silence 5
"${launcher[@]}" "$check" hostlog "$out/silence.html" 0 "[Handcast] Nothing has arrived on UDP port 14043" ||
  failed=1

echo "== no actors"
# Studio streaming a scene without actors: the plug-in makes its two
# default devices, which get no hands.
echo '{"version":3,"fps":60,"scene":{"timestamp":0,"actors":[]}}' >"$out/no-actors.jsonl"
start_host no-actors || exit 1
start_stream no-actors --replay "$out/no-actors.jsonl" --loop
await_host "device DefaultActor_*: capturing*" 2 || exit 1
snap no-actors
stop_all no-actors 5
"${launcher[@]}" "$check" state "$out/no-actors.html" no-actors DefaultActor_LeftHand DefaultActor_RightHand ||
  failed=1

echo "== two actors at 1200x900"
start_host pair || exit 1
start_stream pair --actors 2
await_host "device *: capturing*" 4 || exit 1
snap pair
stop_all pair
"${launcher[@]}" "$check" boxes "$out/pair.html" inside || failed=1

echo "screenshots: $out/studio.png $out/studio-400.png $out/crowd.png $out/port-held.png $out/silence.png" \
  "$out/no-actors.png $out/pair.png"
exit $failed
