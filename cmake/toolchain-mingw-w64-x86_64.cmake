# Windows x86-64 from Debian with mingw-w64 (packages g++-mingw-w64-x86-64-posix
# and libz-mingw-w64-dev; googletest and wine for the tests):
#
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake
#
# The program comes out as one static vandrel.exe that needs only Windows' own
# DLLs. Boost's headers come from the build machine (cmake/dependencies.cmake),
# the asset generator is built for the build machine (cmake/host_tools.cmake),
# and CTest runs the cross-built tests under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANDREL_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex need it with GCC 12.
set(CMAKE_C_COMPILER ${VANDREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANDREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VANDREL_MINGW_TRIPLE}-windres)

# Headers and libraries only from the target's tree, programs only from the
# build machine's: nothing built for Linux is ever linked.
set(CMAKE_FIND_ROOT_PATH /usr/${VANDREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later; Asio and the Windows headers read these.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# Everything static (libgcc, libstdc++, winpthread, zlib): no DLL of the tool
# chain travels with the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)

# CTest runs the tests under wine, in a prefix of the build's own so nothing
# lands in $HOME; without its debug chatter, the offer to install Mono and
# Gecko on the prefix's first start, or desktop menu entries.
find_program(VANDREL_WINE wine)
if(VANDREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d ${VANDREL_WINE})
endif()
