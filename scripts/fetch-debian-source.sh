#!/bin/sh
# Fetches Debian's source package PACKAGE at VERSION and unpacks it with Debian's patches
# applied into DEST/PACKAGE (DEST/PACKAGE.version names the version). The Windows build
# compiles libraries that Debian has no MinGW-w64 package of (libzip, libdeflate) from this
# very source; the versions are pinned where the build calls this script (cmake/*Windows.cmake).
#
# Usage: scripts/fetch-debian-source.sh PACKAGE VERSION DEST
#
# The source index comes from the machine's own apt sources: every entry of this Debian release
# is copied with its type changed to deb-src (no host is written here), into an apt setup of its
# own under DEST, so the machine's apt configuration and package lists are left untouched.
# apt checks the downloaded files against the signed index. Needs apt-get and dpkg-source
# (dpkg-dev); run again, it does nothing once the source is unpacked.
set -eu

if [ $# -ne 3 ]; then
  echo "usage: $0 PACKAGE VERSION DEST" >&2
  exit 2
fi
package=$1
version=$2
dest=$3
if [ -f "$dest/$package.version" ] && [ "$(cat "$dest/$package.version")" = "$version" ] &&
   [ -d "$dest/$package/debian" ]; then
  exit 0
fi

. /etc/os-release
release=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
apt_root=$dest/apt-$package
rm -rf "$apt_root" "$dest/$package" "$dest/$package.version"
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
(cd "$apt_root/download" && apt-get -qq $apt_opts source --download-only "$package=$version")
dsc=$(ls "$apt_root"/download/"$package"_*.dsc)
# dpkg-source cannot check the signature of the .dsc without Debian's keyring and says so; apt
# has already checked every file against the signed index, so that warning is not shown.
if ! dpkg-source -x "$dsc" "$dest/$package" > "$apt_root/dpkg-source.log" 2>&1; then
  cat "$apt_root/dpkg-source.log" >&2
  exit 1
fi
echo "$version" > "$dest/$package.version"
rm -rf "$apt_root"
