#!/bin/sh
# Makes a Wine prefix and lets its wineserver settle, before any Windows
# program runs in it. Two Wine processes that start together in a prefix that
# does not exist yet race to create it and its server (one of them fails with
# "chdir to .../server-...: No such file or directory"), so every place that
# starts Windows tests or tools calls this first: the ctest fixture of the
# cross builds (cmake/HandcastHelpers.cmake), test-all.sh, bench.sh, soak.sh.
#
# Usage: sh scripts/wine-prefix.sh PREFIX
#   Makes PREFIX once (wineboot --init, then wineserver -w); a prefix this
#   script finished before is only waited for. One clear line and exit 1 when
#   it cannot be made. Safe to run from several processes at once.
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -u

case "${1:-}" in
  "") echo "wine-prefix: usage: sh scripts/wine-prefix.sh PREFIX" >&2; exit 2 ;;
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

mkdir -p "$(dirname "$prefix")" || { echo "wine-prefix: cannot create the folder of $prefix"; exit 1; }
export WINEPREFIX="$prefix" WINEDEBUG=-all
log="$prefix.log"
ready="$prefix/.handcast-ready"
{
  # One maker at a time; the others wait here and then find it ready.
  flock 9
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
  fi
  # A server still running from an earlier use of the prefix ends on its own;
  # waiting for it keeps the next start from meeting a server that is leaving.
  "$server" -w
} 9>"$prefix.lock"
