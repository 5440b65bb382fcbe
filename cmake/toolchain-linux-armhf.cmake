# Linux armhf (32-bit Raspberry Pi OS: ARMv7 with hard float) from Debian
# (packages g++-arm-linux-gnueabihf and zlib1g-dev:armhf; qemu-user-static and
# googletest for the tests):
#
#   cmake -S . -B build-armhf -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VANDREL_LINUX_TRIPLE arm-linux-gnueabihf)
set(VANDREL_QEMU_NAME qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static.cmake)
