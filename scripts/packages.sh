# Sourced by the other scripts: installs Debian packages that are missing,
# as root or through sudo, without asking (also with no stdin, as in CI).
# Progress goes to stderr.

# True when apt-get can install packages here.
can_install_debian_packages() {
  [ "$(uname -s)" = "Linux" ] && command -v apt-get >/dev/null 2>&1 && command -v dpkg-query >/dev/null 2>&1
}

# Installs those of the named packages that are not installed yet.
install_debian_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  printf '%s: installing %s\n' "$(basename "$0" .sh)" "${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >&2
}

# Installs the npm packages pinned by DIR/package-lock.json into
# DIR/node_modules (npm ci) when they are absent or older than the lock file,
# and Node.js and npm first when they are missing. WHAT names the packages in
# the progress line. False when Node.js cannot be had here.
install_npm_packages() {
  local dir="$1" what="$2" me
  me="$(basename "$0" .sh)"
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    if can_install_debian_packages; then
      install_debian_packages nodejs npm
    else
      printf '%s: Node.js 20 or later is needed: brew install node\n' "$me" >&2
      return 1
    fi
  fi
  local stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    printf '%s: installing %s (npm ci)\n' "$me" "$what" >&2
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error </dev/null >&2)
  fi
}
