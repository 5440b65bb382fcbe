# macOS on Apple silicon (arm64), cross-built on Debian with zig (tools/zig;
# `npm ci` there installs it):
#
#   cmake -S . -B build-macos-arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-macos-arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(VANDREL_ZIG_TARGET aarch64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-macos.cmake)
