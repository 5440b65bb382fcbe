# macOS on Intel (x86-64), cross-built on Debian with zig (tools/zig; `npm ci`
# there installs it):
#
#   cmake -S . -B build-macos-x86_64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-macos-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANDREL_ZIG_TARGET x86_64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-macos.cmake)
