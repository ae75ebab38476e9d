#!/usr/bin/env bash
# On every run, whatever the suites: checks the Visual Studio build's vcpkg
# manifest against its package list (vcpkg), the Markdown files' links
# (links), the C and C++ sources against .clang-format (format, under a
# second), and the product's and tools' locking with clang's thread-safety
# analysis (thread-safety: compile only, about ten seconds). Then builds
# every configuration and runs every suite, prints each runner's closing
# lines and exits non-zero if any build or suite fails.
#
#   bash scripts/test-all.sh                       everything
#   bash scripts/test-all.sh --suites linux,windows   a subset
#   HANDCAST_SUITES="linux windows" bash scripts/test-all.sh   the same
#
# The suites, by the names --suites and HANDCAST_SUITES take, in run order:
#   linux        the Linux build's tests; also builds the locale and the
#                plug-in with CMake's default generator (not Ninja)
#   linux-asan   the Linux tests under ASan+UBSan
#   leaks        the demo under LeakSanitizer (uses the linux-asan build)
#   linux-tsan   the Linux tests under TSan
#   windows      Windows x64 under Wine, and the release ZIP
#   msvc         the runnable Microsoft-ABI build under Wine (preset
#                windows-msvc), and its replay against the Linux build's
#   msvc-abi     the Microsoft C++ ABI compile suite and slot order
#   fuzz         the fuzzers, each for a bounded time
#
# Settings (environment):
#   HANDCAST_SUITES        the suites, separated by spaces (default: all)
#   HANDCAST_JOBS          build and test jobs (default: the cores, nproc)
#   HANDCAST_FUZZ_SECONDS  seconds per fuzzer (default 60)
#   HANDCAST_LEAK_SECONDS  seconds of the leak check's demo (default 60)
#
# A full run takes about 25 minutes on 2 cores (23 to 35 minutes measured on
# a fresh 2-core Debian root, dependencies included); the Microsoft-ABI
# build's first configure adds its libc++ preparation. Each Windows suite runs
# its Wine programs against one wineserver of its own prefix, started in this
# run's network namespace and ended when the suite is done, also when it
# fails (scripts/wine-prefix.sh). Run it in a namespace of its own
# (unshare -n) when port 14043 may be busy on the machine.
. "$(dirname "$0")/usage.sh"
set -uo pipefail

all_suites="linux linux-asan leaks linux-tsan windows msvc msvc-abi fuzz"
refuse() {
  echo "test-all: $1; usage: bash scripts/test-all.sh [--help] [--suites A,B,...] (suites: ${all_suites// /, })" >&2
  exit 2
}
suites=${HANDCAST_SUITES:-$all_suites}
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) print_usage "$0"; exit 0 ;;
    --suites) [ $# -ge 2 ] || refuse "--suites needs a list of suites"; suites=$2; shift 2 ;;
    --suites=*) suites=${1#--suites=}; shift ;;
    *) refuse "unknown argument '$1'" ;;
  esac
done
suites=${suites//,/ }
for suite in $suites; do
  case " $all_suites " in
    *" $suite "*) ;;
    *) refuse "unknown suite '$suite'" ;;
  esac
done
[ -n "${suites// /}" ] || refuse "no suite given"

cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh || { echo "test-all: installing the dependencies failed"; exit 1; }

jobs=${HANDCAST_JOBS:-$(nproc)}
export WINEDEBUG=-all
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

failed=()
summary=()
logs="$root/build/logs"
mkdir -p "$logs"

# wine_prefix DIR: Wine runs in DIR from now on, made before the first
# Windows program starts and given its one persistent wineserver, in this
# run's network namespace (scripts/wine-prefix.sh --serve), so that a user's
# own Wine set-up is neither used nor changed and no program meets a server
# that is leaving. The cross builds' ctest fixture ends that server and
# starts its own for the tests; end_wine ends the one of DIR after the
# suite's last Wine program, and the exit trap any left.
wine_prefixes=()
wine_prefix() {
  export WINEPREFIX="$1"
  wine_prefixes+=("$1")
  sh scripts/wine-prefix.sh --serve "$WINEPREFIX"
}
end_wine() {
  sh scripts/wine-prefix.sh --stop "$1"
}
end_every_wine() {
  local prefix
  for prefix in "${wine_prefixes[@]}"; do end_wine "$prefix"; done
}
trap end_every_wine EXIT

# The Visual Studio build cannot run here, but its libraries can be checked on
# every run, whatever the suites: vcpkg.json must name exactly the ports of the
# build's own list (cmake/HandcastVcpkgPackages.cmake). CMake alone, instant.
echo "=== vcpkg: the manifest against the Visual Studio build's package list"
if cmake -P cmake/check-vcpkg-manifest.cmake >"$logs/vcpkg.log" 2>&1; then
  tail -n 1 "$logs/vcpkg.log"
  summary+=("$(tail -n 1 "$logs/vcpkg.log")")
else
  cat "$logs/vcpkg.log"
  failed+=("vcpkg")
  summary+=("vcpkg: vcpkg.json and cmake/HandcastVcpkgPackages.cmake differ")
fi

# Also on every run: the README's and docs' links and anchors resolve.
echo "=== links: every relative link and anchor of the Markdown files"
if python3 scripts/check-links.py >"$logs/links.log" 2>&1; then
  tail -n 1 "$logs/links.log"
else
  cat "$logs/links.log"
  failed+=("links")
fi
summary+=("$(tail -n 1 "$logs/links.log")")

# Also on every run: the C and C++ sources against .clang-format, through
# clang-format-14 without changing a file (scripts/format-check.sh, under a
# second).
echo "=== format: every C and C++ source against .clang-format"
if bash scripts/format-check.sh >"$logs/format.log" 2>&1; then
  tail -n 1 "$logs/format.log"
else
  head -n 40 "$logs/format.log"
  failed+=("format")
fi
summary+=("$(tail -n 1 "$logs/format.log")")

# Also on every run: every product and tool source compiled by clang-14 with
# -Wthread-safety -Werror, no build (scripts/thread-safety.py).
echo "=== thread-safety: clang's analysis of the annotated locks"
if python3 scripts/thread-safety.py --jobs "$jobs" >"$logs/thread-safety.log" 2>&1; then
  tail -n 1 "$logs/thread-safety.log"
else
  head -n 60 "$logs/thread-safety.log"
  tail -n 1 "$logs/thread-safety.log"
  failed+=("thread-safety")
fi
summary+=("$(tail -n 1 "$logs/thread-safety.log")")

build() {
  local preset=$1
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >"$logs/$preset-configure.log" 2>&1; then
    tail -n 40 "$logs/$preset-configure.log"
    return 1
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" >"$logs/$preset-build.log" 2>&1; then
    grep -E "error|Error" "$logs/$preset-build.log" | head -n 40
    tail -n 20 "$logs/$preset-build.log"
    return 1
  fi
}

run_ctest() {
  local preset=$1
  echo "=== $preset: tests"
  local jobs_for_tests=$jobs
  ctest --preset "$preset" -j "$jobs_for_tests" >"$logs/$preset-test.log" 2>&1
  local status=$?
  if [ $status -ne 0 ]; then
    # A test ctest stopped at its TIMEOUT, in one line with its name.
    sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .*\*\*\*Timeout +([0-9.]+) sec.*/'"$preset"': \1 timed out after \2 s (its TIMEOUT)/p' \
      "$logs/$preset-test.log"
    grep -E "Failed|\*\*\*|Timeout|Exception" "$logs/$preset-test.log" | head -n 40
    # Failing suites print their output on failure; show the end of it.
    tail -n 60 "$logs/$preset-test.log"
  fi
  # ctest's closing lines.
  grep -E "tests passed|tests failed|Total Test time" "$logs/$preset-test.log" | tail -n 2
  summary+=("$preset: $(grep -E 'tests passed|tests failed' "$logs/$preset-test.log" | tail -n 1)")
  return $status
}

for suite in $suites; do
  case "$suite" in
    fuzz)
      if build fuzz; then
        echo "=== fuzz: bounded runs"
        if bash scripts/fuzz.sh --seconds "${HANDCAST_FUZZ_SECONDS:-60}" --build "$root/build/fuzz" \
            >"$logs/fuzz-run.log" 2>&1; then
          grep -E "^fuzz " "$logs/fuzz-run.log"
          summary+=("fuzz: $(grep -c '^fuzz .* ok' "$logs/fuzz-run.log") targets clean")
        else
          tail -n 60 "$logs/fuzz-run.log"
          failed+=("fuzz")
        fi
      else
        failed+=("fuzz (build)")
      fi
      ;;
    msvc-abi)
      # Compile-only: the product as Microsoft's compiler sees it and the host
      # classes' slot order in its ABI (see msvc-abi/check.py).
      echo "=== msvc-abi: Microsoft C++ ABI compile suite and slot order"
      if ! wine_prefix "$root/build/msvc-abi/wineprefix"; then
        failed+=("msvc-abi (Wine prefix)")
        summary+=("msvc-abi: no Wine prefix")
        continue
      fi
      if python3 msvc-abi/check.py --jobs "$jobs" --build "$root/build/msvc-abi" >"$logs/msvc-abi.log" 2>&1; then
        tail -n 1 "$logs/msvc-abi.log"
      else
        grep -v "^msvc-abi:" "$logs/msvc-abi.log" | head -n 60
        tail -n 1 "$logs/msvc-abi.log"
        failed+=("msvc-abi")
      fi
      end_wine "$root/build/msvc-abi/wineprefix"
      summary+=("$(tail -n 1 "$logs/msvc-abi.log")")
      ;;
    msvc)
      # The plug-in as the host's compiler lays it out (clang-cl, libc++, Wine's
      # run-time DLLs), every suite under Wine. Its first configure prepares
      # the build's own prefix (libc++ and all) in build/windows-msvc.
      if build windows-msvc; then
        if ! wine_prefix "$root/build/windows-msvc/wineprefix"; then
          failed+=("msvc (Wine prefix)")
          summary+=("msvc: no Wine prefix, no test run")
          continue
        fi
        run_ctest windows-msvc || failed+=("msvc")
        summary[${#summary[@]}-1]="msvc: ${summary[${#summary[@]}-1]#windows-msvc: }"
        # The same replay into this build's host and the Linux build's; the
        # tests' server has ended with them, so the prefix gets its own again.
        echo "=== msvc: the end-to-end replay against the Linux build"
        if ! wine_prefix "$root/build/windows-msvc/wineprefix"; then
          failed+=("msvc (replay-compare: Wine prefix)")
          summary+=("replay-compare: no Wine prefix")
        elif [ ! -x "$root/build/linux/bin/handcast-host" ] && ! build linux; then
          failed+=("msvc (replay-compare: Linux build)")
          summary+=("replay-compare: the Linux build failed")
        elif python3 scripts/replay-compare.py --linux "$root/build/linux" --msvc "$root/build/windows-msvc" \
            >"$logs/msvc-replay.log" 2>&1; then
          cat "$logs/msvc-replay.log"
          summary+=("$(tail -n 1 "$logs/msvc-replay.log")")
        else
          cat "$logs/msvc-replay.log"
          failed+=("msvc (replay-compare)")
          summary+=("$(tail -n 1 "$logs/msvc-replay.log")")
        fi
        end_wine "$root/build/windows-msvc/wineprefix"
      else
        failed+=("msvc (build)")
      fi
      ;;
    leaks)
      echo "=== leaks: the demo under LeakSanitizer"
      if bash scripts/leak-check.sh --seconds "${HANDCAST_LEAK_SECONDS:-60}" --build "$root/build/linux-asan" \
          >"$logs/leaks.log" 2>&1; then
        tail -n 1 "$logs/leaks.log"
        summary+=("leaks: $(tail -n 1 "$logs/leaks.log")")
      else
        tail -n 60 "$logs/leaks.log"
        failed+=("leaks")
      fi
      ;;
    *)
      if build "$suite"; then
        if [ "$suite" = windows ] && ! wine_prefix "$root/build/$suite/wineprefix"; then
          failed+=("$suite (Wine prefix)")
          summary+=("$suite: no Wine prefix, no test run")
          continue
        fi
        run_ctest "$suite" || failed+=("$suite")
        if [ "$suite" = linux ]; then
          # The presets use Ninja; a user's plain cmake uses CMake's default
          # generator, which makes no folder for a command's output. The
          # build's custom commands and the plug-in, in a minute or two.
          echo "=== generator: the test locale and the plug-in with CMake's default generator"
          if env -u CMAKE_GENERATOR cmake -S . -B build/default-generator -DCMAKE_BUILD_TYPE=Release \
              >"$logs/generator.log" 2>&1 &&
              cmake --build build/default-generator -j "$jobs" --target handcast_test_locale Handcast \
              >>"$logs/generator.log" 2>&1; then
            summary+=("generator: $(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' build/default-generator/CMakeCache.txt) builds the locale and the plug-in")
          else
            tail -n 30 "$logs/generator.log"
            failed+=("generator")
            summary+=("generator: the default generator's build failed (see $logs/generator.log)")
          fi
          echo "${summary[${#summary[@]}-1]}"
        fi
        if [ "$suite" = windows ]; then
          end_wine "$root/build/windows/wineprefix"
          # The release ZIP of this build (the desk tools), listed and checked.
          echo "=== windows: release package"
          if python3 scripts/package-windows.py --build "$root/build/windows" >"$logs/windows-package.log" 2>&1; then
            cat "$logs/windows-package.log"
          else
            cat "$logs/windows-package.log"
            failed+=("windows (package)")
          fi
          summary+=("$(tail -n 1 "$logs/windows-package.log")")
        fi
      else
        failed+=("$suite (build)")
      fi
      ;;
  esac
done

echo
echo "=== Summary"
for line in "${summary[@]}"; do
  echo "$line"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
