# Shared by the Linux cross toolchains (toolchain-linux-*.cmake): Debian's
# cross compiler for VANDREL_LINUX_TRIPLE, its multiarch zlib, and a fully
# static program (no program interpreter, no needed library), so any Linux
# kernel of the last decade runs it whatever C library the system has. The
# program looks no name up through NSS (it listens on every address and lists
# the interfaces with getifaddrs), so static glibc has nothing to load later.
#
# CTest runs the cross-built tests under qemu-user, started explicitly since
# binfmt may be missing on the build machine.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${VANDREL_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VANDREL_LINUX_TRIPLE}-g++)

# The cross compiler's own tree and the multiarch folders of the target's
# packages (zlib1g-dev:ARCH); programs only from the build machine.
set(CMAKE_LIBRARY_ARCHITECTURE ${VANDREL_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${VANDREL_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_INCLUDE_DIR /usr/include CACHE PATH "zlib.h: the same for every target")
set(ZLIB_LIBRARY /usr/lib/${VANDREL_LINUX_TRIPLE}/libz.a CACHE FILEPATH "zlib for the target (zlib1g-dev:ARCH)")
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VANDREL_QEMU ${VANDREL_QEMU_NAME})
if(VANDREL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANDREL_QEMU} -L /usr/${VANDREL_LINUX_TRIPLE})
endif()
