#!/bin/sh
# fetch-debian-source.sh PACKAGE DEST [FOLDER...]
#
# Fetches the upstream sources of a Debian source package with apt's ordinary
# source download and unpacks them into DEST. apt runs under a private
# configuration in DEST.apt: its source list is the machine's own with every
# "deb" entry turned into "deb-src", and its lists and cache live there too, so
# the machine's apt state is neither read for sources nor changed. The build
# uses this for liblz4 on Windows, where no Debian binary package exists.
#
# With FOLDERs (paths inside the upstream tree), only those are unpacked and
# Debian's patches are not applied (they touch the whole tree): the
# Microsoft-ABI build takes libc++'s runtimes/ build out of the large
# llvm-toolchain source this way.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 PACKAGE DEST [FOLDER...]" >&2
  exit 2
fi
package=$1
dest=$2
shift 2
folders="$*"
work=$dest.apt

rm -rf "$work"
mkdir -p "$work/etc" "$work/lists/partial" "$work/cache/archives/partial" "$work/src"

# deb822 files: every stanza becomes a source stanza ("Types: deb deb-src" too).
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" > "$work/etc/$(basename "$f")"
done

# One-line files: "deb [options] uri suite components" becomes "deb-src ...".
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb\(-src\)\{0,1\}[[:space:]]/deb-src /p' "$f"
done | sort -u > "$work/etc/handcast-sources.list"

if ! ls "$work"/etc/*.sources >/dev/null 2>&1 && [ ! -s "$work/etc/handcast-sources.list" ]; then
  echo "$0: this machine's apt configuration lists no package sources" >&2
  exit 1
fi

apt_get() {
  apt-get -q \
    -o Dir::Etc::SourceList=/dev/null \
    -o Dir::Etc::SourceParts="$work/etc" \
    -o Dir::State::Lists="$work/lists" \
    -o Dir::Cache="$work/cache" \
    "$@"
}

if ! apt_get update; then
  echo "$0: apt-get update of the source lists failed (is the package mirror reachable?)" >&2
  exit 1
fi
if ! (cd "$work/src" && apt_get source --download-only "$package"); then
  echo "$0: apt-get source --download-only $package failed" >&2
  exit 1
fi

# The upstream tree is the orig tarball; Debian's own changes, if any, are in
# the debian tarball's patch series, applied below in order.
set -- "$work"/src/"${package}"_*.orig.tar.*
if [ ! -f "$1" ]; then
  echo "$0: no upstream tarball of $package was downloaded" >&2
  exit 1
fi
orig=$1

rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
if [ -n "$folders" ]; then
  # The tarball's top folder is stripped; the wildcard matches it.
  members=
  for folder in $folders; do
    members="$members */$folder/*"
  done
  # shellcheck disable=SC2086 # the members are meant to split
  tar -xf "$orig" -C "$dest.tmp" --strip-components=1 --wildcards --no-wildcards-match-slash $members
else
  tar -xf "$orig" -C "$dest.tmp" --strip-components=1
fi

set -- "$work"/src/"${package}"_*.debian.tar.*
if [ -z "$folders" ] && [ -f "$1" ]; then
  tar -xf "$1" -C "$dest.tmp"
  if [ -s "$dest.tmp/debian/patches/series" ] && ! command -v patch >/dev/null 2>&1; then
    echo "$0: applying Debian's patches to $package needs the patch tool (Debian package patch)" >&2
    exit 1
  fi
  if [ -f "$dest.tmp/debian/patches/series" ]; then
    sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$dest.tmp/debian/patches/series" |
      while read -r patch options; do
        (cd "$dest.tmp" && patch -s ${options:--p1} < "debian/patches/$patch")
      done
  fi
fi

rm -rf "$dest"
mv "$dest.tmp" "$dest"
