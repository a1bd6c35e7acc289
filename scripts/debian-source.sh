#!/usr/bin/env bash
# Fetches a Debian source package and unpacks it, with Debian's patches
# applied, into a folder:
#
#   scripts/debian-source.sh PACKAGE[=VERSION] DEST
#
# The system's apt configuration is left as it is: the mirrors and suites of
# the system's own apt sources, read at run time, become deb-src entries of a
# private configuration beside DEST (.apt-source/, with its own package lists
# and cache). apt checks the files against the signed index, as for any
# download. DEST is left as it is when it already holds the unpacked source.
# Needs apt-get and dpkg-source (dpkg-dev, installed when missing). Exits
# non-zero, saying why on stderr, when the source cannot be had.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
log() { printf 'debian-source: %s\n' "$*" >&2; }
[ $# -eq 2 ] || { log "usage: scripts/debian-source.sh PACKAGE[=VERSION] DEST"; exit 2; }
package="$1"
dest="$2"
[ -f "$dest/.unpacked" ] && exit 0

command -v apt-get >/dev/null 2>&1 && command -v apt-config >/dev/null 2>&1 || { log "no apt-get here"; exit 1; }
if ! command -v dpkg-source >/dev/null 2>&1; then
  . "$root/scripts/packages.sh"
  can_install_debian_packages && install_debian_packages dpkg-dev
  command -v dpkg-source >/dev/null 2>&1 || { log "dpkg-source (dpkg-dev) is missing"; exit 1; }
fi

mkdir -p "$(dirname "$dest")"
state="$(CDPATH='' cd -- "$(dirname -- "$dest")" && pwd)/.apt-source"
rm -rf "$state/parts" "$state/sources.list"
mkdir -p "$state/parts" "$state/lists/partial" "$state/cache/archives/partial"

# The system's entries, as source entries: one-line lists and deb822 files.
system_list="" system_parts=""
eval "$(apt-config shell system_list Dir::Etc::sourcelist/f system_parts Dir::Etc::sourceparts/d)"
: >"$state/sources.list"
for file in "$system_list" "$system_parts"*.list; do
  [ -f "$file" ] || continue
  awk '$1 == "deb" { $1 = "deb-src"; print }' "$file" >>"$state/sources.list"
done
for file in "$system_parts"*.sources; do
  [ -f "$file" ] || continue
  awk 'tolower($1) == "types:" { $0 = "Types: deb-src" } { print }' "$file" >"$state/parts/$(basename "$file")"
done

apt=(apt-get -q
  -o "Dir::Etc::SourceList=$state/sources.list"
  -o "Dir::Etc::SourceParts=$state/parts"
  -o "Dir::State::Lists=$state/lists"
  -o "Dir::Cache=$state/cache"
  -o "APT::Sandbox::User=root")

work="$(mktemp -d "$state/fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# A failed index of one source (say, a third-party one without deb-src) need
# not stop the fetch: what counts is whether the package comes down.
"${apt[@]}" update </dev/null >"$work/update.log" 2>&1 || true
if ! (cd "$work" && "${apt[@]}" source --download-only "$package" </dev/null >"$work/source.log" 2>&1); then
  cat "$work/update.log" "$work/source.log" >&2
  log "could not fetch the source package $package"
  exit 1
fi
set -- "$work"/*.dsc
[ -f "$1" ] || { log "no .dsc for $package"; exit 1; }
rm -rf "$dest.partial"
if ! dpkg-source --no-copy -x "$1" "$dest.partial" >"$work/unpack.log" 2>&1; then
  cat "$work/unpack.log" >&2
  log "could not unpack $(basename "$1")"
  exit 1
fi
: >"$dest.partial/.unpacked"
rm -rf "$dest"
mv "$dest.partial" "$dest"
