# Sourced by the other scripts: installs what the build and the tests need
# when it is missing, without asking (also with no stdin, as in CI). On Debian
# through apt-get (as root, or through sudo); on macOS through Homebrew when
# `brew` is there, else it names what is missing and stops. Progress goes to
# stderr. Runs on bash 3.2.

# What the two programs need to build, and what the tests need beside it.
program_dependencies="compiler cmake pkg-config boost utf8proc simdjson"
test_dependencies="googletest node"

packages_log() { printf '%s: %s\n' "$(basename "$0" .sh)" "$*" >&2; }

# True when apt-get can install packages here.
can_install_debian_packages() {
  [ "$(uname -s)" = "Linux" ] && command -v apt-get >/dev/null 2>&1 && command -v dpkg-query >/dev/null 2>&1
}

# Installs those of the named packages that are not installed yet.
install_debian_packages() {
  local missing="" pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing="$missing $pkg"
  done
  [ -n "$missing" ] || return 0
  packages_log "installing$missing"
  [ -n "$debian_lists_updated" ] || update_debian_lists
  # $missing is split into the package names on purpose.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing </dev/null >&2
}

# Runs a command as root: directly when this is root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get update, once per script.
debian_lists_updated=""
update_debian_lists() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null >&2
  debian_lists_updated=1
}

# Those of the named packages that the archive offers (that have an
# installation candidate), one a line. A machine that never ran apt-get update
# knows of none; so when none is found, the lists are fetched and asked again.
debian_candidates() {
  local found
  [ $# -gt 0 ] || return 0
  found="$(debian_policy_candidates "$@")"
  if [ -z "$found" ] && [ -z "$debian_lists_updated" ]; then
    update_debian_lists
    found="$(debian_policy_candidates "$@")"
  fi
  [ -z "$found" ] || printf '%s\n' "$found"
}
debian_policy_candidates() {
  apt-cache policy "$@" 2>/dev/null | awk '
    /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
    $1 == "Candidate:" && $2 != "(none)" { print name }'
}

# Of the package names given, the one to take for a library that Debian ships
# as STEM-dev and in versions as STEM<version>-dev: the unversioned one, the
# release's own default, else the highest version. Other names are passed over.
#   pick_debian_library STEM NAMES
pick_debian_library() {
  local stem="$1" name version best="" best_version=""
  for name in $2; do
    [ "$name" != "$stem-dev" ] || { printf '%s\n' "$name"; return; }
    case "$name" in "$stem"[0-9]*-dev) ;; *) continue ;; esac
    version="${name#"$stem"}"
    version="${version%-dev}"
    case "$version" in *[!0-9.]*) continue ;; esac
    if [ -z "$best" ] || [ "$(printf '%s\n%s\n' "$best_version" "$version" | sort -V | tail -n 1)" = "$version" ]; then
      best="$name" best_version="$version"
    fi
  done
  [ -z "$best" ] || printf '%s\n' "$best"
}

# The Debian package of such a library (libboost-json-dev, or
# libboost-json1.83-dev where only versions exist): one that is installed
# already, else the one that pick_debian_library takes of those the archive
# offers. Nothing when it offers none.
#   debian_library_package STEM
debian_library_package() {
  local stem="$1" names picked
  names="$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$stem*-dev" 2>/dev/null | awk '$1 == "ii" { print $2 }')"
  picked="$(pick_debian_library "$stem" "$names")"
  if [ -z "$picked" ]; then
    # A machine that never ran apt-get update knows no package names.
    [ -n "$debian_lists_updated" ] || [ -n "$(apt-cache pkgnames "$stem" 2>/dev/null)" ] || update_debian_lists
    # shellcheck disable=SC2046 # one name a line
    names="$(debian_policy_candidates $(apt-cache pkgnames "$stem" 2>/dev/null))"
    picked="$(pick_debian_library "$stem" "$names")"
  fi
  [ -n "$picked" ] || packages_log "the package archive offers neither $stem-dev nor a versioned $stem<version>-dev"
  printf '%s\n' "$picked"
}

# One dependency: its Debian packages (@STEM: the one of a library's versions
# that debian_library_package takes), its Homebrew formula (none for the
# compiler, which comes with Xcode's command line tools) and how to see on a
# Mac that it is there.
describe_dependency() {
  case "$1" in
    compiler)   debian="g++ make";             formula="";          probe="xcode" ;;
    cmake)      debian=cmake;                  formula=cmake;       probe="command cmake" ;;
    pkg-config) debian="pkg-config";           formula="pkg-config"; probe="command pkg-config" ;;
    boost)      debian=@libboost-json;         formula=boost;       probe="header boost/json.hpp" ;;
    utf8proc)   debian=libutf8proc-dev;        formula=utf8proc;    probe="module libutf8proc" ;;
    simdjson)   debian=libsimdjson-dev;        formula=simdjson;    probe="module simdjson" ;;
    googletest) debian=libgtest-dev;           formula=googletest;  probe="module gtest" ;;
    node)       debian="nodejs npm";           formula=node;        probe="command node npm" ;;
    *) packages_log "unknown dependency $1"; return 1 ;;
  esac
}

# True when the probe of describe_dependency finds the dependency.
probe_finds() {
  local dir name
  case "$1" in
    xcode) xcode-select -p >/dev/null 2>&1 ;;
    command)
      shift
      for name in "$@"; do command -v "$name" >/dev/null 2>&1 || return 1; done ;;
    module) command -v pkg-config >/dev/null 2>&1 && pkg-config --exists "$2" ;;
    header)
      for dir in /opt/homebrew/include /usr/local/include /opt/local/include /usr/include; do
        [ -f "$dir/$2" ] && return 0
      done
      return 1 ;;
  esac
}

# Installs the named dependencies (see describe_dependency) that are missing.
# On Debian a tool counts as there when it is on PATH, however it came (Node.js
# from elsewhere brings its own npm), a library when its package is installed.
# On a system that is neither Debian nor macOS it leaves the check to CMake.
install_dependencies() {
  local name debian formula probe packages="" formulas="" lacking="" lacking_formulas=""
  if can_install_debian_packages; then
    for name in "$@"; do
      describe_dependency "$name" || return 1
      case "$probe" in command\ *) probe_finds $probe && continue ;; esac
      case "$debian" in
        @*) debian="$(debian_library_package "${debian#@}")" && [ -n "$debian" ] || return 1 ;;
      esac
      packages="$packages $debian"
    done
    install_debian_packages $packages
    return
  fi
  [ "$(uname -s)" = "Darwin" ] || return 0
  for name in "$@"; do
    describe_dependency "$name" || return 1
    probe_finds $probe && continue
    if [ -n "$formula" ] && command -v brew >/dev/null 2>&1; then
      formulas="$formulas $formula"
    else
      lacking="$lacking $name"
      lacking_formulas="$lacking_formulas${formula:+ $formula}"
    fi
  done
  if [ -n "$formulas" ]; then
    packages_log "installing with Homebrew:$formulas"
    brew install $formulas </dev/null >&2 || return 1
  fi
  [ -n "$lacking" ] || return 0
  case " $lacking " in
    *" compiler "*) packages_log "a C++ compiler is missing: xcode-select --install" ;;
  esac
  if [ -n "$lacking_formulas" ]; then
    packages_log "missing:$lacking; install them (with Homebrew: brew install$lacking_formulas), then run this again"
  else
    packages_log "missing:$lacking; install them, then run this again"
  fi
  return 1
}

# The unpacked Debian source package PACKAGE, of the very version whose
# header /usr/include/HEADER is installed when dpkg knows it: fetched once
# (scripts/debian-source.sh) into build-sources/ of the checkout, a folder git
# ignores that every script and build folder of the checkout shares. Prints
# the folder; false when the source cannot be had (debian-source.sh says why).
#   debian_library_source PACKAGE HEADER
debian_library_source() {
  local scripts owner version tree
  scripts="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)"
  owner="$(dpkg-query -S "/usr/include/$2" 2>/dev/null | sed -n '1s/: .*//p')" || owner=""
  version=""
  [ -z "$owner" ] || version="$(dpkg-query -W -f='${source:Version}' "$owner" 2>/dev/null)" || version=""
  tree="$(dirname "$scripts")/build-sources/$1${version:+-$version}"
  "$scripts/debian-source.sh" "$1${version:+=$version}" "$tree" || return 1
  printf '%s\n' "$tree"
}

# The CMake setting that compiles simdjson into a Release build, so that the
# program links it statically: its single-file source from Debian's source
# package. Where that cannot be had, the setting that links the installed
# shared library, with one line on stderr. Nothing on macOS, where
# cmake/StaticRelease.cmake links Homebrew's archive when there is one.
simdjson_release_setting() {
  local tree
  [ "$(uname -s)" != "Darwin" ] || return 0
  if command -v dpkg-query >/dev/null 2>&1 &&
    tree="$(debian_library_source simdjson simdjson.h 2>/dev/null)" && [ -f "$tree/singleheader/simdjson.cpp" ]; then
    printf '%s\n' "-DKELVO_SIMDJSON_SOURCE_DIR=$tree/singleheader"
  else
    packages_log "simdjson's source package could not be had: this Release build links the shared libsimdjson"
    printf '%s\n' "-DKELVO_SIMDJSON_SOURCE_DIR="
  fi
}

# Installs the npm packages pinned by DIR/package-lock.json into
# DIR/node_modules (npm ci) when they are absent or older than the lock file,
# and Node.js and npm first when they are missing. WHAT names the packages in
# the progress line. False when Node.js cannot be had here.
install_npm_packages() {
  local dir="$1" what="$2"
  install_dependencies node || return 1
  local stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    packages_log "installing $what (npm ci)"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error </dev/null >&2)
  fi
}
