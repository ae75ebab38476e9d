#!/usr/bin/env bash
# Installs the Debian packages that Handcast builds and tests with, if any is
# missing. Needs root (or sudo) only when something has to be installed.
# With --demo, only what the demo builds with (the Linux plug-in and desk
# tools, no tests): no Wine, mingw-w64, clang or browser.
#
#   bash scripts/install-deps.sh [--demo]
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -euo pipefail

demo_packages=(
  cmake ninja-build g++ pkg-config
  nlohmann-json3-dev liblz4-dev libsimdjson-dev libcpp-httplib-dev libpcap-dev
)

packages=(
  cmake ninja-build g++ git pkg-config
  nlohmann-json3-dev liblz4-dev lz4 libsimdjson-dev
  googletest libbenchmark-dev
  g++-mingw-w64-x86-64 wine64
  clang-14 libclang-rt-14-dev
  # The house format (scripts/format-check.sh, .clang-format).
  clang-format-14
  dpkg-dev xz-utils patch valgrind
  # The Microsoft-ABI suite (msvc-abi/check.py) and the workflow check.
  libc++-14-dev libc++abi-14-dev libwine-dev llvm-14 yamllint python3-yaml
  # The runnable Microsoft-ABI build (preset windows-msvc): clang-cl
  # (clang-tools-14) with clang-14, lld-link, and llvm-14's lib, rc, mt,
  # dlltool and readobj.
  lld-14 clang-tools-14
  # The hand view (cpp-httplib) and its browser test.
  libcpp-httplib-dev chromium
  # handcast-stream's capture files, and the test that reads them back; the
  # Windows build compiles Debian's libpcap source, whose filter grammar flex
  # and bison generate.
  libpcap-dev tcpdump flex bison
  # scripts/network-check.sh: a real impaired link between two network
  # namespaces (vde_switch, wirefilter; this kernel has no netem).
  vde2
  # A German locale (decimal comma) for the tools' number test, made in the
  # build tree from this package's data.
  locales
)

case "${1:-}" in
  --demo) packages=("${demo_packages[@]}") ;;
  "") ;;
  *) echo "install-deps.sh: unknown argument \"$1\"; try --help" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
