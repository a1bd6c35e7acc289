#!/usr/bin/env bash
# The release's gates, run by the test command. Makes the release files with
# scripts/release.sh into build-cross/dist/ (the builds are the ones of
# build-cross/, which scripts/macos-check.sh shares), then checks them:
#
#   - SHA256SUMS names every file of the release and sha256sum -c passes;
#   - each tarball unpacks to one folder kelvo-mcp-VERSION-PLATFORM/ that
#     holds bin/kelvo-mcp, bin/kelvo-standin, README.md, LICENSE and
#     THIRD-PARTY-NOTICES.txt, and nothing else; LICENSE is the project's, in
#     every archive (the bundle too);
#   - the macOS programs are universal (arm64 and x86_64), link no dylib but
#     libSystem (and libc++), need macOS 11.0 at most, and the arm64 slice's
#     ad-hoc signature is valid page by page (scripts/check-binary.mjs), and
#     the check refuses a copy with one byte changed; the Linux ones are
#     static executables for their CPU;
#   - the bundle's manifest validates (mcpb validate), and its entry point is
#     the universal kelvo-mcp of the macOS tarball, mode 0755; its fields are
#     read back (packaging/bundle.mjs check: licence, keywords, icon of at
#     least 512x512, settings, platform, links), and without an address the
#     manifest has no links;
#   - the formula kelvo-mcp.rb installs the macOS tarball of the releases page
#     (its url) with that tarball's sha256; server.json validates against the
#     MCP Registry's schema and names the bundle with its SHA-256
#     (packaging/registry.mjs check);
#   - the Linux x86_64 programs from their tarball pass the suites that start
#     the programs (scripts/program-suites.sh: the CTest label processes, with
#     the test build's test binaries), the end-to-end sessions with real MCP
#     clients (scripts/e2e.sh) and scripts/session-check.sh; the aarch64 ones
#     pass the same suites and session-check.sh under qemu-user (installed
#     when missing);
#   - made again, the release is the same bytes: packaged once more from the
#     same builds, file for file, and the arm64 macOS programs built once
#     more from a copy of this tree in another folder, with a build folder
#     and a Zig cache of their own.
#
# The release is made for the repository address of the workflow's
# environment (GITHUB_SERVER_URL, GITHUB_REPOSITORY), elsewhere for
# https://github.com/OWNER/kelvo-mcp.
#
# Needs x86_64 Linux, as scripts/release.sh does; elsewhere it says so and
# passes (the workflow runs the release's macOS programs on real Macs).
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
builds="${KELVO_CROSS_BUILD_DIR:-$root/build-cross}"
log() { printf 'release-check: %s\n' "$*" >&2; }
if [ "$(uname -s)" != Linux ] || [ "$(uname -m)" != x86_64 ]; then
  log "the release is made on x86_64 Linux only (the pinned Zig build): skipped"
  exit 0
fi
started="$(date +%s)"
mkdir -p "$builds"
builds="$(CDPATH='' cd -- "$builds" && pwd)"
dist="$builds/dist"
fail() { log "FAILED: $*"; exit 1; }

# The time of the files, the same for both releases: the copy has no history.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)"
fi
export SOURCE_DATE_EPOCH
address="https://github.com/OWNER/kelvo-mcp"
if [ -n "${GITHUB_SERVER_URL:-}" ] && [ -n "${GITHUB_REPOSITORY:-}" ]; then
  address="$GITHUB_SERVER_URL/$GITHUB_REPOSITORY"
fi
"$root/scripts/release.sh" --repository "$address" "$dist"
version="$("$root/scripts/version.sh")"

released="kelvo-mcp-$version-linux-aarch64.tar.gz kelvo-mcp-$version-linux-x86_64.tar.gz"
released="$released kelvo-mcp-$version-macos-universal.tar.gz kelvo-mcp-$version.mcpb kelvo-mcp.rb server.json"
summed="$(sed 's/^[0-9a-f]*  //' "$dist/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')"
[ "$summed" = "$released " ] || fail "SHA256SUMS names $summed, not $released"
(cd "$dist" && sha256sum -c SHA256SUMS) >&2 || fail "sha256sum -c SHA256SUMS"

unpacked="$(mktemp -d "$builds/check.XXXXXX")"
copy=""
trap 'rm -rf "$unpacked" ${copy:+"$copy"}' EXIT
for platform in macos-universal linux-x86_64 linux-aarch64; do
  name="kelvo-mcp-$version-$platform"
  listing="$(tar -tzf "$dist/$name.tar.gz" | LC_ALL=C sort | tr '\n' ' ')"
  want="$name/ $name/LICENSE $name/README.md $name/THIRD-PARTY-NOTICES.txt $name/bin/ $name/bin/kelvo-mcp $name/bin/kelvo-standin "
  [ "$listing" = "$want" ] || fail "$name.tar.gz holds $listing, not $want"
  tar -xzf "$dist/$name.tar.gz" -C "$unpacked"
  cmp -s "$root/LICENSE" "$unpacked/$name/LICENSE" || fail "the LICENSE of $name.tar.gz is not the project's"
done
macos="$unpacked/kelvo-mcp-$version-macos-universal/bin"
x86_64="$unpacked/kelvo-mcp-$version-linux-x86_64/bin"
aarch64="$unpacked/kelvo-mcp-$version-linux-aarch64/bin"

check_binary() { node "$root/scripts/check-binary.mjs" "$@" >&2 || fail "check-binary.mjs $*"; }
check_binary macos arm64,x86_64 "$macos/kelvo-mcp" "$macos/kelvo-standin"
check_binary linux x86_64 "$x86_64/kelvo-mcp" "$x86_64/kelvo-standin"
check_binary linux aarch64 "$aarch64/kelvo-mcp" "$aarch64/kelvo-standin"
# The signature check sees a change: one byte of the second page, flipped
# (every bit, so that the byte differs whatever it was: writing 0xff changed
# nothing where the build had 0xff there, as a Debian 13 build has).
cp "$builds/aarch64-macos/kelvo-mcp" "$unpacked/changed"
byte="$(od -An -tu1 -j20000 -N1 "$unpacked/changed" | tr -d ' \n')"
# shellcheck disable=SC2059 # the format is the byte's octal escape
printf "\\$(printf '%03o' $((255 - byte)))" | dd of="$unpacked/changed" bs=1 seek=20000 conv=notrunc 2>/dev/null
if node "$root/scripts/check-binary.mjs" macos arm64 "$unpacked/changed" >/dev/null 2>&1; then
  fail "check-binary.mjs accepts an arm64 program with a changed page"
fi

bundle="$dist/kelvo-mcp-$version.mcpb"
node "$root/packaging/bundle.mjs" check "$bundle" "$macos/kelvo-mcp" "$address" >&2 || fail "the bundle"
node "$root/packaging/bundle.mjs" show "$bundle" LICENSE | cmp -s "$root/LICENSE" - || fail "the LICENSE of the bundle is not the project's"
mkdir "$unpacked/bundle"
for entry in manifest.json icon.png; do
  node "$root/packaging/bundle.mjs" show "$bundle" "$entry" >"$unpacked/bundle/$entry"
done
"$root/packaging/node_modules/.bin/mcpb" validate "$unpacked/bundle/manifest.json" </dev/null >&2 || fail "mcpb validate"
if node "$root/packaging/bundle.mjs" manifest "$version" "$x86_64/kelvo-mcp" |
  grep -E '"(homepage|repository|documentation|support)"' >&2; then
  fail "a manifest made without a repository address has links"
fi

# The formula: the macOS tarball on the releases page of this version, with its checksum.
formula="$dist/kelvo-mcp.rb"
tarball="kelvo-mcp-$version-macos-universal.tar.gz"
formula_field() { sed -n "s/^  $1 \"\(.*\)\"\$/\1/p" "$formula"; }
[ "$(formula_field url)" = "$address/releases/download/v$version/$tarball" ] ||
  fail "the formula's url is $(formula_field url), not $tarball of the releases page of v$version"
[ "$(formula_field sha256)" = "$(sha256sum "$dist/$tarball" | cut -d ' ' -f 1)" ] ||
  fail "the formula's sha256 is not that of $tarball"
[ "$(formula_field homepage)" = "$address" ] || fail "the formula's homepage is $(formula_field homepage), not $address"
[ "$(formula_field license)" = MIT ] || fail "the formula's licence is $(formula_field license), not MIT"
grep -qx '  depends_on :macos' "$formula" || fail "the formula does not depend on macOS"
grep -qx '    bin.install "bin/kelvo-mcp", "bin/kelvo-standin"' "$formula" || fail "the formula does not install both programs"
if grep -n '@[A-Z0-9]*@' "$formula" >&2; then fail "the formula has a placeholder left"; fi
log "kelvo-mcp.rb: $(formula_field url) ($(formula_field sha256))"

node "$root/packaging/registry.mjs" check "$dist/server.json" "$version" "$address" "$bundle" >&2 || fail "server.json"

"$root/scripts/program-suites.sh" "$x86_64"
"$root/scripts/session-check.sh" "$x86_64"
KELVO_BUILD_DIR="$x86_64" "$root/scripts/e2e.sh" session.test.mjs inspector.test.mjs ||
  fail "the end-to-end sessions with the Linux x86_64 programs of the tarball"
. "$root/scripts/packages.sh"
command -v qemu-aarch64 >/dev/null 2>&1 || install_debian_packages qemu-user
KELVO_TEST_RUNNER=qemu-aarch64 "$root/scripts/program-suites.sh" "$aarch64"
KELVO_SESSION_RUNNER=qemu-aarch64 "$root/scripts/session-check.sh" "$aarch64"

# Made again, the release is the same bytes. The packaging once more from
# the same builds: the tarballs' order, owners and times, gzip's and the
# bundle's stamps. And one program pair built once more, from a copy of the
# tree as it is (tracked files and new ones git does not ignore) in a folder
# of another name, with a build folder and a Zig cache of its own: what a
# folder or a machine could leave in a program shows in any target alike, so
# one (the arm64 macOS one, whose signature hashes every page) stands for the
# four. Only the unpacked Debian sources are copied along, to spare the
# download.
again="$builds/dist-again"
rm -rf "$again"
"$root/scripts/release.sh" --repository "$address" "$again"
differ=""
for file in SHA256SUMS $(cd "$dist" && sed 's/^[0-9a-f]*  //' SHA256SUMS); do
  cmp -s "$dist/$file" "$again/$file" || differ="$differ $file"
done
[ -z "$differ" ] || fail "packaged again into $again, these differ:$differ (both are kept: $dist and $again)"

copy="$(mktemp -d "${TMPDIR:-/tmp}/kelvo-mcp-again.XXXXXX")"
target="aarch64-macos"
log "building $target again in $copy"
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  while IFS= read -r -d '' file; do [ -e "$root/$file" ] && printf '%s\0' "$file"; done |
  (cd "$root" && tar --null --no-recursion -T - -cf -) | (cd "$copy" && tar -xf -)
mkdir -p "$copy/build-sources"
for tree in "$root"/build-sources/*/; do
  [ -f "$tree/.unpacked" ] && cp -R "${tree%/}" "$copy/build-sources/"
done
"$copy/scripts/cross-build.sh" "$copy/build-cross" "$target"
for program in kelvo-mcp kelvo-standin; do
  cmp -s "$builds/$target/$program" "$copy/build-cross/$target/$program" || differ="$differ $program"
done
if [ -n "$differ" ]; then
  trap 'rm -rf "$unpacked"' EXIT
  fail "built again in $copy, the $target programs differ:$differ (both are kept: $builds/$target and $copy/build-cross/$target)"
fi
log "all gates passed; packaged twice, and $target built in $root and in $copy, every file is the same ($(($(date +%s) - started)) s)"
