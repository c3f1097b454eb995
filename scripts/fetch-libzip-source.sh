#!/bin/sh
# Fetches Debian's source package of libzip, at the version pinned below, and unpacks it with
# Debian's patches applied into DEST/libzip (DEST/libzip.version names the version). libzip has
# no Windows package, so the Windows build compiles this very source with MinGW-w64.
#
# Usage: scripts/fetch-libzip-source.sh DEST
#
# The source index comes from the machine's own apt sources: every entry of this Debian release
# is copied with its type changed to deb-src (no host is written here), into an apt setup of its
# own under DEST, so the machine's apt configuration and package lists are left untouched.
# apt checks the downloaded files against the signed index. Needs apt-get and dpkg-source
# (dpkg-dev); run again, it does nothing once the source is unpacked.
set -eu

LIBZIP_VERSION=1.7.3-1

if [ $# -ne 1 ]; then
  echo "usage: $0 DEST" >&2
  exit 2
fi
dest=$1
if [ -f "$dest/libzip.version" ] && [ "$(cat "$dest/libzip.version")" = "$LIBZIP_VERSION" ] &&
   [ -f "$dest/libzip/CMakeLists.txt" ]; then
  exit 0
fi

. /etc/os-release
release=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
apt_root=$dest/apt
rm -rf "$apt_root" "$dest/libzip" "$dest/libzip.version"
mkdir -p "$apt_root/sources.list.d" "$apt_root/lists/partial" "$apt_root/cache/archives/partial"
: > "$apt_root/sources.list"

# One-line entries: "deb [options] URI SUITE COMPONENTS..." of this release become deb-src.
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  awk -v release="$release" '
    $1 == "deb" {
      suite = ($2 ~ /^\[/) ? "" : $3
      if (suite == "") { for (i = 2; i <= NF; i++) if ($i ~ /\]$/) { suite = $(i + 2); break } }
      if (suite == release || index(suite, release "-") == 1) { sub(/^deb/, "deb-src"); print }
    }' "$list" >> "$apt_root/sources.list"
done

# deb822 entries: stanzas of type deb whose suites include this release, type set to deb-src.
for sources in /etc/apt/sources.list.d/*.sources; do
  [ -f "$sources" ] || continue
  awk -v release="$release" '
    function flush() {
      if (stanza != "" && is_deb && for_release) printf "%s\n", stanza
      stanza = ""; is_deb = 0; for_release = 0
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ {
      for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1
      stanza = stanza "Types: deb-src\n"
      next
    }
    /^Suites:/ {
      for (i = 2; i <= NF; i++) if ($i == release || index($i, release "-") == 1) for_release = 1
    }
    { stanza = stanza $0 "\n" }
    END { flush() }' "$sources" > "$apt_root/sources.list.d/$(basename "$sources")"
done

if ! grep -q '^deb-src\|^Types: deb-src' "$apt_root/sources.list" "$apt_root"/sources.list.d/*; then
  echo "$0: no apt source of Debian $release found to derive a deb-src entry from" >&2
  exit 1
fi

apt_opts="-o Dir::Etc::SourceList=$apt_root/sources.list
  -o Dir::Etc::SourceParts=$apt_root/sources.list.d
  -o Dir::State::Lists=$apt_root/lists
  -o Dir::Cache=$apt_root/cache
  -o Dir::Cache::pkgcache=
  -o Dir::Cache::srcpkgcache=
  -o APT::Sandbox::User=root"

# shellcheck disable=SC2086  # the options are words on purpose
apt-get -qq $apt_opts update
mkdir -p "$apt_root/download"
# shellcheck disable=SC2086
(cd "$apt_root/download" && apt-get -qq $apt_opts source --download-only "libzip=$LIBZIP_VERSION")
dsc=$(ls "$apt_root"/download/libzip_*.dsc)
# dpkg-source cannot check the signature of the .dsc without Debian's keyring and says so; apt
# has already checked every file against the signed index, so that warning is not shown.
if ! dpkg-source -x "$dsc" "$dest/libzip" > "$apt_root/dpkg-source.log" 2>&1; then
  cat "$apt_root/dpkg-source.log" >&2
  exit 1
fi
echo "$LIBZIP_VERSION" > "$dest/libzip.version"
rm -rf "$apt_root" "$dest"/libzip_*
