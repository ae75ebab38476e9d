#!/usr/bin/env bash
# How closely handcast-stream --replay keeps a capture's timing at 60/s, on
# loopback:
#   bash scripts/replay-jitter.sh BIN [SECONDS]
# BIN holds handcast-stream and handcast-replay-jitter (build/bench/bin after
# `cmake --build --preset bench`); SECONDS of stream (default 10). Captures
# the sender's 60/s stream (one actor, LZ4), then replays that capture into a
# second capture while a second sender streams the same way into a third (the
# reference for the machine's load in those seconds), and prints the figures
# as RESULT lines (scripts/bench.sh collects them). The captures listen on free
# ports of 127.0.0.1.
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -uo pipefail

bin=${1:?usage: replay-jitter.sh BIN [SECONDS]}
seconds=${2:-10}
frames=$((seconds * 60))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Starts a capture of $frames datagrams into $work/$1.pcap, its output on
# $work/$1.log, and sets $port to where it listens, read from its first line
# (printed once it is bound).
start_capture() {
  local name=$1
  "$bin/handcast-stream" --capture "$work/$name.pcap" --listen 127.0.0.1:0 --frames "$frames" \
    --duration $((seconds * 3 + 10)) >"$work/$name.log" 2>&1 &
  pids+=($!)
  port=""
  local line=""
  # The first line comes within milliseconds; give up after 10 s.
  for _ in $(seq 100); do
    line=$(head -n 1 "$work/$name.log")
    port=$(sed -n 's/.*capturing datagrams on 127\.0\.0\.1:\([0-9]*\).*/\1/p' <<<"$line")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "replay-jitter.sh: the capture did not start: $(cat "$work/$name.log")"
  exit 1
}

finish_captures() {
  for pid in "${pids[@]}"; do wait "$pid" || { cat "$work"/*.log; exit 1; }; done
  pids=()
  cat "$work"/*.log
  rm -f "$work"/*.log
}

pids=()
start_capture original
original=$port
"$bin/handcast-stream" --to "127.0.0.1:$original" --fps 60 --frames "$frames" --lz4 || exit 1
finish_captures

start_capture replayed
replayed=$port
start_capture beside
beside=$port
"$bin/handcast-stream" --to "127.0.0.1:$beside" --fps 60 --frames "$frames" --lz4 &
sender=$!
"$bin/handcast-stream" --replay "$work/original.pcap" --port "$original" --to "127.0.0.1:$replayed" || exit 1
wait "$sender" || exit 1
finish_captures

"$bin/handcast-replay-jitter" "$work/original.pcap" "$original" "$work/replayed.pcap" "$replayed" \
  "$work/beside.pcap" "$beside"
