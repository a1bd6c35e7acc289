# Cross build for macOS 11.0 or later on Intel (x86_64), with the pinned Zig:
#   cmake -S . -B BUILD -DCMAKE_TOOLCHAIN_FILE=cmake/zig-x86_64-macos.cmake ...
# (scripts/cross-build.sh BUILDS x86_64-macos does this, into BUILDS/x86_64-macos, with the library sources).
set(KELVO_ZIG_TARGET x86_64-macos.11.0)
include("${CMAKE_CURRENT_LIST_DIR}/ZigToolchain.cmake")
