#!/usr/bin/env bash
# Proves on Linux that kelvo-mcp builds for macOS: the project's own CMake
# targets kelvo-mcp and kelvo-standin are configured with the toolchain files
# cmake/zig-aarch64-macos.cmake and cmake/zig-x86_64-macos.cmake and built
# (scripts/cross-build.sh) against macOS's own libc and libc++ headers, with
# warnings as errors in our own code and no header of this machine's C
# library on the include path. A call that exists only on Linux
# (memfd_create, accept4, pipe2, epoll, SO_PEERCRED) outside an
# `#ifdef __linux__` branch fails here. Both programs are then checked as
# macOS 11.0 executables that link libSystem alone, the arm64 ones with a
# valid ad-hoc signature (scripts/check-binary.mjs). A translation unit of
# src/ or standin/ that no target compiles is compiled for both all the same,
# with the flags of the targets' own files, so that no file escapes the check.
#
# The builds go to build-cross/aarch64-macos/ and build-cross/x86_64-macos/
# (or under $KELVO_CROSS_BUILD_DIR), which scripts/release.sh builds on. It
# needs x86_64 Linux with apt, the platform of the pinned Zig build and of
# Debian's source packages; on macOS the normal build is the check, and the
# script does nothing.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
builds="${KELVO_CROSS_BUILD_DIR:-$root/build-cross}"
targets="aarch64-macos x86_64-macos"
log() { printf 'macos-check: %s\n' "$*" >&2; }

case "$(uname -s)" in
  Darwin) log "not needed on macOS: the normal build is the macOS build"; exit 0 ;;
  Linux) ;;
  *) log "runs on Linux only: skipped"; exit 0 ;;
esac
[ "$(uname -m)" = "x86_64" ] || { log "the pinned Zig build runs on x86_64 Linux only: skipped"; exit 0; }
started="$(date +%s)"

# shellcheck disable=SC2086 # the target names have no blanks
"$root/scripts/cross-build.sh" "$builds" $targets
node "$root/scripts/check-binary.mjs" macos arm64 \
  "$builds/aarch64-macos/kelvo-mcp" "$builds/aarch64-macos/kelvo-standin" >&2
node "$root/scripts/check-binary.mjs" macos x86_64 \
  "$builds/x86_64-macos/kelvo-mcp" "$builds/x86_64-macos/kelvo-standin" >&2

# The files of src/ and standin/ that no target compiles, each with the
# compile command of src/main.cpp or standin/main.cpp, into an object of
# BUILD/unbuilt/.
#   unbuilt_commands BUILD
unbuilt_commands() {
  node - "$1/compile_commands.json" "$root" <<'EOF'
const { readFileSync, readdirSync } = require('node:fs');
const path = require('node:path');
const [database, root] = process.argv.slice(2);
const commands = JSON.parse(readFileSync(database, 'utf8'));
const built = new Set(commands.map((entry) => path.resolve(entry.directory, entry.file)));
const like = (file) => commands.find((entry) => path.resolve(entry.directory, entry.file) === path.join(root, file));
for (const folder of ['src', 'standin']) {
  const model = like(`${folder}/main.cpp`);
  const files = readdirSync(path.join(root, folder), { recursive: true }).filter((name) => name.endsWith('.cpp'));
  for (const name of files.map((file) => path.join(root, folder, file)).sort()) {
    if (built.has(name)) continue;
    const object = path.join(path.dirname(database), 'unbuilt', `${path.relative(root, name).replaceAll('/', '_')}.o`);
    const command = model.command.replace(/ -o \S+ -c \S+$/, ` -o ${object} -c ${name}`);
    process.stdout.write(`${JSON.stringify(name)} ${command}\n`);
  }
}
EOF
}
unbuilt=0
for target in $targets; do
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    unbuilt=$((unbuilt + 1))
    file="${line%%\" *}"
    file="${file#\"}"
    command="${line#*\" }"
    # shellcheck disable=SC2086 # the compile command as CMake wrote it
    mkdir -p "$builds/$target/unbuilt"
    (CDPATH='' cd -- "$builds/$target" && eval "$command") >&2 || { log "FAILED: $file, which no target builds, does not compile for $target"; exit 1; }
  done < <(unbuilt_commands "$builds/$target")
done
if [ "$unbuilt" -gt 0 ]; then
  log "$((unbuilt / 2)) file(s) of src/ and standin/ that no target builds compile for macOS too"
fi
log "kelvo-mcp and kelvo-standin build for ${targets// / and } ($(($(date +%s) - started)) s)"
