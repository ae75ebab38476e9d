#!/usr/bin/env bash
# How closely handcast-stream --replay keeps a capture's timing at 60/s, on
# loopback:
#   bash scripts/replay-jitter.sh BIN [SECONDS]
# BIN holds handcast-stream and handcast-replay-jitter (build/bench/bin after
# `cmake --build --preset bench`); SECONDS of stream (default 10). Captures
# the sender's 60/s stream (one actor, LZ4), replays that capture into a
# second capture, and prints the figures as RESULT lines (scripts/bench.sh
# collects them). Both captures listen on free ports of 127.0.0.1.
set -uo pipefail

bin=${1:?usage: replay-jitter.sh BIN [SECONDS]}
seconds=${2:-10}
frames=$((seconds * 60))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Starts a capture of $frames datagrams into $1 and sets $port to where it
# listens, read from its first line (printed once it is bound).
start_capture() {
  local file=$1
  mkfifo "$work/lines"
  "$bin/handcast-stream" --capture "$file" --listen 127.0.0.1:0 --frames "$frames" \
    --duration $((seconds * 3 + 10)) >"$work/lines" 2>&1 &
  capture=$!
  exec 3<"$work/lines"
  local line
  read -r line <&3
  rm -f "$work/lines"
  port=$(sed -n 's/.*capturing datagrams on 127\.0\.0\.1:\([0-9]*\).*/\1/p' <<<"$line")
  if [ -z "$port" ]; then
    echo "replay-jitter.sh: the capture did not start: $line"
    exit 1
  fi
}

finish_capture() {
  cat <&3
  exec 3<&-
  wait "$capture" || exit 1
}

start_capture "$work/original.pcap"
original=$port
"$bin/handcast-stream" --to "127.0.0.1:$original" --fps 60 --frames "$frames" --lz4 || exit 1
finish_capture

start_capture "$work/replayed.pcap"
replayed=$port
"$bin/handcast-stream" --replay "$work/original.pcap" --port "$original" --to "127.0.0.1:$replayed" || exit 1
finish_capture

"$bin/handcast-replay-jitter" "$work/original.pcap" "$original" "$work/replayed.pcap" "$replayed"
