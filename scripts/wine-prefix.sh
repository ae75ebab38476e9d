#!/bin/sh
# Makes a Wine prefix, and with --serve gives it one wineserver for as long as
# its Windows programs run. Two Wine processes that start together in a prefix
# that does not exist yet race to create it and its server (one of them fails
# with "chdir to .../server-...: No such file or directory"); and a server
# that Wine starts on its own leaves about 3 s after its last program, so a
# program that starts just then meets a server that is going away and dies
# with "wine client error:0: recvmsg: Connection reset by peer" or hangs on
# it. So every place that runs Windows programs makes the prefix and starts
# its persistent server first, and ends the server when it is done: the ctest
# fixtures of the cross builds (cmake/HandcastHelpers.cmake), test-all.sh,
# bench.sh, soak.sh.
#
# Usage: sh scripts/wine-prefix.sh [--serve | --stop] PREFIX
#   PREFIX alone: makes PREFIX once (wineboot --init); a prefix this script
#     finished before is kept. Safe to run from several processes at once.
#   --serve: first ends any server left on PREFIX, makes PREFIX, then starts
#     its persistent server and the prefix's services; the server leaves by
#     itself 900 s after its last program if nothing ends it. Wine creates a
#     program's sockets in the server, so run this in the network namespace
#     of the programs that will use it. Their output goes to
#     PREFIX.server.log.
#   --stop: ends PREFIX's server (a no-op when none runs).
# One clear line and exit 1 when the prefix cannot be made or the server
# cannot be started.
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -u

mode=make
case "${1:-}" in
  --serve|--stop) mode=${1#--}; shift ;;
esac
case "${1:-}" in
  ""|-*) echo "wine-prefix: usage: sh scripts/wine-prefix.sh [--serve | --stop] PREFIX" >&2; exit 2 ;;
esac
prefix=$1
wine=${HANDCAST_WINE:-/usr/lib/wine/wine64}
server=${HANDCAST_WINESERVER:-/usr/lib/wine/wineserver}
for program in "$wine" "$server"; do
  [ -x "$program" ] || {
    echo "wine-prefix: $program is missing: install Debian's wine64 (bash scripts/install-deps.sh)"
    exit 1
  }
done
export WINEPREFIX="$prefix" WINEDEBUG=-all

# Ends the prefix's server and waits until it is gone. -k is a no-op without a
# server; its "no server" complaint is not news.
stop_server() {
  [ -d "$prefix" ] || return 0
  "$server" -k >/dev/null 2>&1
  "$server" -w >/dev/null 2>&1
}

if [ "$mode" = stop ]; then
  stop_server
  exit 0
fi

mkdir -p "$(dirname "$prefix")" || { echo "wine-prefix: cannot create the folder of $prefix"; exit 1; }
log="$prefix.log"
ready="$prefix/.handcast-ready"
{
  # One maker at a time; the others wait here and then find it ready.
  flock 9
  # A server left on the prefix (from another namespace, or one that is
  # leaving) must not be the one this run's programs meet.
  [ "$mode" = make ] || stop_server
  if [ ! -f "$ready" ]; then
    rm -rf "$prefix"
    if ! "$wine" wineboot --init >"$log" 2>&1; then
      echo "wine-prefix: could not make the Wine prefix $prefix (wineboot failed; see $log)"
      exit 1
    fi
    "$server" -w
    if [ ! -f "$prefix/system.reg" ]; then
      echo "wine-prefix: could not make the Wine prefix $prefix (no system.reg after wineboot; see $log)"
      exit 1
    fi
    touch "$ready"
  else
    # A server still running from an earlier use of the prefix ends on its
    # own; waiting for it keeps the next start from meeting one that leaves.
    [ "$mode" = serve ] || "$server" -w
  fi
  if [ "$mode" = serve ]; then
    # The server detaches once it listens. The prefix's services
    # (services.exe, winedevice.exe, ...) start with the first program and
    # live as long as the server, holding that program's output open: a
    # first program of our own starts them here. Both write to a file, never
    # to the caller's pipe, which ctest reads until every holder closes it.
    # Nor do they keep the lock, which the next --serve waits for.
    if ! "$server" -p900 </dev/null >"$prefix.server.log" 2>&1 9>&- ||
        ! "$wine" cmd /c exit </dev/null >>"$prefix.server.log" 2>&1 9>&-; then
      echo "wine-prefix: could not start the wineserver of $prefix (see $prefix.server.log)"
      stop_server
      exit 1
    fi
  fi
} 9>"$prefix.lock"
