# Cross build for Linux on aarch64, statically linked with musl, with the pinned Zig:
#   cmake -S . -B BUILD -DCMAKE_TOOLCHAIN_FILE=cmake/zig-aarch64-linux-musl.cmake ...
# (scripts/cross-build.sh BUILDS aarch64-linux-musl does this, into BUILDS/aarch64-linux-musl, with the library sources).
set(KELVO_ZIG_TARGET aarch64-linux-musl)
include("${CMAKE_CURRENT_LIST_DIR}/ZigToolchain.cmake")
