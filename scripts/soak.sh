#!/usr/bin/env bash
# The memory soak: the desk tools as a long shoot uses them, the host
# simulator (handcast-host, the plug-in loaded, every device capturing) fed by
# the stream sender (handcast-stream: 5 actors, so 10 hand devices, LZ4, 60
# frames/s) for N minutes. Samples the host process's resident memory every
# few seconds (for the Windows build the Wine process of handcast-host.exe)
# and reports it after the first minute, at the end, and its slope in MB/min:
# the least-squares line through the samples after the first minute. Exits 1
# when the slope is 0.1 MB/min or more, 2 on a usage error, 3 when the run
# itself failed (no devices, a tool failed).
#
# Runs in a network namespace of its own (loopback only), so port 14043 may
# be busy elsewhere on the machine, and soaks may run side by side. A Windows
# soak has a Wine prefix of its own, so its own wineserver, started inside
# the namespace: Wine creates a program's sockets in the wineserver, so a
# server shared with programs in another namespace would bind the port
# there. Builds what it needs (presets linux and, for --windows, windows)
# when it is missing. Samples and logs go to build/soak/<name>/.
#
#   bash scripts/soak.sh --minutes N [--windows] [options]
#
#   --minutes N         length of the stream, minutes (default 30); the first
#                       minute is the warm-up, outside the slope
#   --windows           the Windows build under Wine instead of the Linux one
#   --interval S        seconds between samples (default 5)
#   --actors N          actors in the stream, two devices each (default 5;
#                       a plain stream carries at most 4)
#   --plain             a plain JSON stream instead of LZ4
#   --no-lz4-library    run the plug-in without our lz4 library beside it
#                       (with --windows)
#   --stream-minutes M  stop the stream after M minutes; the host keeps
#                       capturing until --minutes
#   --build DIR         the build whose plug-in and host simulator run
#                       (default build/linux, or build/windows with --windows);
#                       the stream sender is always build/linux's
#   --name NAME         folder of this run under build/soak/ (default linux
#                       or windows)
#   -h, --help          this text
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -uo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)

fail_usage() { echo "soak.sh: $1 (see --help)" >&2; exit 2; }
is_number() { [[ "$1" =~ ^[0-9]+([.][0-9]+)?$ ]]; }

minutes=30
windows=0
interval=5
plain=0
no_lz4=0
stream_minutes=""
name=""
build=""
actors=5
inner=0
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) [ $# -ge 2 ] || fail_usage "--minutes needs a value"; minutes=$2; shift 2 ;;
    --windows) windows=1; shift ;;
    --interval) [ $# -ge 2 ] || fail_usage "--interval needs a value"; interval=$2; shift 2 ;;
    --actors) [ $# -ge 2 ] || fail_usage "--actors needs a value"; actors=$2; shift 2 ;;
    --plain) plain=1; shift ;;
    --no-lz4-library) no_lz4=1; shift ;;
    --stream-minutes) [ $# -ge 2 ] || fail_usage "--stream-minutes needs a value"; stream_minutes=$2; shift 2 ;;
    --name) [ $# -ge 2 ] || fail_usage "--name needs a value"; name=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || fail_usage "--build needs a folder"; build=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    -h|--help) print_usage "$0"; exit 0 ;;
    *) fail_usage "unknown option $1" ;;
  esac
done
is_number "$minutes" && awk -v m="$minutes" 'BEGIN { exit !(m > 1) }' ||
  fail_usage "--minutes needs a number of minutes above 1 (the first is the warm-up), not \"$minutes\""
is_number "$interval" && awk -v s="$interval" 'BEGIN { exit !(s >= 0.2) }' ||
  fail_usage "--interval needs a number of seconds of at least 0.2, not \"$interval\""
if [ -n "$stream_minutes" ]; then
  is_number "$stream_minutes" && awk -v m="$stream_minutes" 'BEGIN { exit !(m > 0) }' ||
    fail_usage "--stream-minutes needs a number of minutes above 0, not \"$stream_minutes\""
fi
[ $no_lz4 -eq 0 ] || [ $windows -eq 1 ] ||
  fail_usage "--no-lz4-library needs --windows (the Linux plug-in finds lz4.so in its build folder through its run path)"
[[ "$actors" =~ ^[1-9][0-9]*$ ]] || fail_usage "--actors needs a whole number above 0, not \"$actors\""
[ -n "$name" ] || name=$([ $windows -eq 1 ] && echo windows || echo linux)
[[ "$name" =~ ^[A-Za-z0-9._-]+$ ]] || fail_usage "--name takes letters, digits, '.', '_' and '-' only"

work="$root/build/soak/$name"

if [ $inner -eq 0 ]; then
  # Outside the namespace: build, then run this script again inside one.
  build_preset() {
    local preset=$1; shift
    if [ ! -f "build/$preset/CMakeCache.txt" ]; then
      cmake --preset "$preset" >/dev/null || { echo "soak.sh: configuring $preset failed" >&2; exit 3; }
    fi
    cmake --build --preset "$preset" -j 6 --target "$@" >/dev/null ||
      { echo "soak.sh: building $preset failed" >&2; exit 3; }
  }
  # Soaks started side by side build one after the other.
  mkdir -p build/soak
  {
    flock 9
    build_preset linux handcast-stream Handcast lz4 handcast-host
    if [ -z "$build" ]; then
      [ $windows -eq 0 ] || build_preset windows Handcast lz4 handcast-host
    elif [ ! -d "$build/bin" ]; then
      echo "soak.sh: $build/bin does not exist" >&2; exit 3
    fi
  } 9>build/soak/.build-lock
  rm -rf "$work"
  mkdir -p "$work"
  args=(--minutes "$minutes" --interval "$interval" --name "$name" --actors "$actors")
  [ $windows -eq 0 ] || args+=(--windows)
  [ $plain -eq 0 ] || args+=(--plain)
  [ $no_lz4 -eq 0 ] || args+=(--no-lz4-library)
  [ -z "$stream_minutes" ] || args+=(--stream-minutes "$stream_minutes")
  [ -z "$build" ] || args+=(--build "$(cd "$build" && pwd)")
  if ! unshare --net true 2>/dev/null; then
    echo "soak.sh: cannot make a network namespace (unshare --net); run as root" >&2
    exit 3
  fi
  exec unshare --net bash "$0" --inner "${args[@]}"
fi

# Inside the namespace from here on.
ip link set lo up || { echo "soak.sh: cannot bring up loopback in the namespace" >&2; exit 3; }

# The plug-in and its lz4 library are copied into the run's folder, so that
# --no-lz4-library can leave the library out without touching the build.
[ -n "$build" ] || build="$root/build/$([ $windows -eq 1 ] && echo windows || echo linux)"
bin="$build/bin"
run_bin="$work/bin"
mkdir -p "$run_bin"
if [ $windows -eq 1 ]; then
  cp "$bin/handcast-host.exe" "$bin/Handcast.dll" "$bin/analogsystem.dll" "$bin/lz4.dll" "$run_bin/" || exit 3
  [ $no_lz4 -eq 0 ] || rm -f "$run_bin/lz4.dll"
else
  cp "$bin/handcast-host" "$bin/Handcast.so" "$bin/libanalogsystem.so" "$bin/lz4.so" "$run_bin/" || exit 3
  [ $no_lz4 -eq 0 ] || rm -f "$run_bin/lz4.so"
fi

total_seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 + 0.5 }')
stream_seconds=$total_seconds
[ -z "$stream_minutes" ] || stream_seconds=$(awk -v m="$stream_minutes" 'BEGIN { printf "%d", m * 60 + 0.5 }')
# The host outlives the stream by a little and is stopped when sampling ends.
host_seconds=$((total_seconds + 60))

own_netns=$(readlink /proc/self/ns/net)
host_pid=""
if [ $windows -eq 1 ]; then
  export WINEDEBUG=-all
  # Making a prefix takes Wine half a minute; a fresh copy of a template made
  # once is as good and takes a moment.
  template="$root/build/soak/wineprefix-template"
  sh "$root/scripts/wine-prefix.sh" "$template" >&2 || exit 3
  export WINEPREFIX="$work/wineprefix"
  sh "$root/scripts/wine-prefix.sh" --stop "$WINEPREFIX"
  rm -rf "$WINEPREFIX"
  cp -a "$template" "$WINEPREFIX" || { echo "soak.sh: cannot copy the Wine prefix" >&2; exit 3; }
  # The copy's one server for the whole soak, started here in the namespace,
  # and ended however the soak ends.
  sh "$root/scripts/wine-prefix.sh" --serve "$WINEPREFIX" >&2 || exit 3
  trap 'sh "$root/scripts/wine-prefix.sh" --stop "$WINEPREFIX"' EXIT
  /usr/lib/wine/wine64 "$run_bin/handcast-host.exe" "$run_bin/Handcast.dll" --quiet \
    --duration "$host_seconds" >"$work/host.log" 2>&1 &
  launcher=$!
  # Wine starts the program in a process of its own; it is the one in this
  # namespace whose command line names handcast-host.exe.
  for _ in $(seq 1 600); do
    for proc in /proc/[0-9]*; do
      [ "$(readlink "$proc/ns/net" 2>/dev/null)" = "$own_netns" ] || continue
      if tr '\0' ' ' <"$proc/cmdline" 2>/dev/null | grep -q 'handcast-host\.exe'; then
        host_pid=${proc#/proc/}
        break
      fi
    done
    [ -z "$host_pid" ] || break
    kill -0 $launcher 2>/dev/null || break
    sleep 0.1
  done
else
  "$run_bin/handcast-host" "$run_bin/Handcast.so" --quiet --duration "$host_seconds" >"$work/host.log" 2>&1 &
  launcher=$!
  host_pid=$launcher
fi
if [ -z "$host_pid" ] || ! kill -0 "$host_pid" 2>/dev/null; then
  echo "soak.sh: the host simulator did not start; log: $work/host.log" >&2
  exit 3
fi
# Ready when the plug-in listens.
for _ in $(seq 1 600); do
  grep -q "via UDP on port 14043" "$work/host.log" && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done

stream_args=(--actors "$actors" --fps 60 --duration "$stream_seconds")
[ $plain -eq 1 ] || stream_args+=(--lz4)
"$root/build/linux/bin/handcast-stream" "${stream_args[@]}" >"$work/stream.log" 2>&1 &
stream_pid=$!

resident_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$host_pid/status" 2>/dev/null; }

build_text=$([ $windows -eq 1 ] && echo "Windows build under Wine" || echo "Linux build")
stream_text=$([ $plain -eq 1 ] && echo "plain JSON" || echo "LZ4")
lib_text=$([ $no_lz4 -eq 1 ] && echo ", no lz4 library" || echo "")
echo "soak: $build_text, $actors actors ($stream_text$lib_text) at 60 frames/s, $((2 * actors)) devices capturing, $minutes min;" \
  "resident memory of process $host_pid every $interval s; samples: $work/samples.csv"
echo "seconds,resident_kb" >"$work/samples.csv"
start=$(date +%s.%N)
status=0
while :; do
  now=$(date +%s.%N)
  elapsed=$(awk -v a="$start" -v b="$now" 'BEGIN { printf "%.1f", b - a }')
  kb=$(resident_kb)
  if [ -z "$kb" ]; then
    echo "soak.sh: the host simulator ended early; log: $work/host.log" >&2
    status=3
    break
  fi
  echo "$elapsed,$kb" >>"$work/samples.csv"
  awk -v e="$elapsed" -v t="$total_seconds" 'BEGIN { exit !(e >= t) }' && break
  sleep "$interval"
done

kill "$stream_pid" 2>/dev/null
wait "$stream_pid" 2>/dev/null
stream_status=$?
# The host is asked to stop (as Ctrl-C does) so that it unloads the plug-in
# and prints its summary.
kill -INT "$host_pid" 2>/dev/null
for _ in $(seq 1 300); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$host_pid" 2>/dev/null && kill "$host_pid" 2>/dev/null
wait "$launcher" 2>/dev/null

if [ -z "$stream_minutes" ] && [ "$stream_status" -ne 0 ] && [ "$stream_status" -ne 143 ]; then
  echo "soak.sh: handcast-stream exited with $stream_status; log: $work/stream.log" >&2
  status=3
fi
devices=$(grep -c "Created new device" "$work/host.log")
if [ "$devices" -lt $((2 * actors)) ]; then
  echo "soak.sh: the plug-in created $devices devices, not $((2 * actors)); log: $work/host.log" >&2
  status=3
fi

# Least squares over the samples after the first minute.
awk -F, -v name="$build_text" '
  NR == 1 { next }
  { last_t = $1; last_kb = $2 }
  $1 < 60 { first_kb = ""; next }
  first_kb == "" { first_kb = $2; first_t = $1 }
  { n++; st += $1; sk += $2; stt += $1 * $1; stk += $1 * $2 }
  END {
    if (n < 2) { print "soak: too few samples after the first minute"; exit 3 }
    slope = (n * stk - st * sk) / (n * stt - st * st)  # KB per second
    mb_min = slope * 60 / 1024
    printf "soak: %s: resident %.1f MB after the first minute (%.0f s), %.1f MB at %.0f s;" \
           " slope %.3f MB/min over %d samples (goal: under 0.1)\n",
           name, first_kb / 1024, first_t, last_kb / 1024, last_t, mb_min, n
    exit mb_min < 0.1 ? 0 : 1
  }' "$work/samples.csv"
slope_status=$?
sed -n '/^summary:/,$p' "$work/host.log" | head -n 3
[ $status -ne 0 ] && exit $status
exit $slope_status
