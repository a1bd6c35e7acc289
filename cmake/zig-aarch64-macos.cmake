# Cross build for macOS 11.0 or later on Apple silicon (arm64), with the pinned Zig:
#   cmake -S . -B BUILD -DCMAKE_TOOLCHAIN_FILE=cmake/zig-aarch64-macos.cmake ...
# (scripts/cross-build.sh BUILDS aarch64-macos does this, into BUILDS/aarch64-macos, with the library sources).
set(KELVO_ZIG_TARGET aarch64-macos.11.0)
include("${CMAKE_CURRENT_LIST_DIR}/ZigToolchain.cmake")
