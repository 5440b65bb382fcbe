# Linux arm64 (64-bit Raspberry Pi OS on a Pi 3 to 5, most ARM NAS) from
# Debian (packages g++-aarch64-linux-gnu and zlib1g-dev:arm64; qemu-user-static
# and googletest for the tests):
#
#   cmake -S . -B build-arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VANDREL_LINUX_TRIPLE aarch64-linux-gnu)
set(VANDREL_QEMU_NAME qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static.cmake)
