# The asset generator runs on the build machine and writes assembly for the
# target. Natively that is the build's own tools/ target; in a cross build
# tools/ is configured a second time with the build machine's compiler, or a
# ready-made generator is taken from -DVANDREL_HOST_TOOLS=<dir>.
#
# Sets VANDREL_GEN_ASSETS (the command), VANDREL_GEN_ASSETS_DEPENDS (what the
# embedding step waits for) and VANDREL_OBJECT_FORMAT (the target's object
# format, passed to the generator).
include_guard(GLOBAL)

if(WIN32)
  set(VANDREL_OBJECT_FORMAT coff)
elseif(APPLE)
  set(VANDREL_OBJECT_FORMAT macho)
else()
  set(VANDREL_OBJECT_FORMAT elf)
endif()

set(VANDREL_HOST_TOOLS "" CACHE PATH "Cross builds: directory holding a vandrel_gen_assets built for the build machine (empty: build it)")

if(NOT CMAKE_CROSSCOMPILING)
  set(VANDREL_GEN_ASSETS $<TARGET_FILE:vandrel_gen_assets>)
  set(VANDREL_GEN_ASSETS_DEPENDS vandrel_gen_assets)
elseif(VANDREL_HOST_TOOLS)
  set(VANDREL_GEN_ASSETS ${VANDREL_HOST_TOOLS}/vandrel_gen_assets)
  if(NOT EXISTS ${VANDREL_GEN_ASSETS})
    message(FATAL_ERROR "VANDREL_HOST_TOOLS: ${VANDREL_GEN_ASSETS} does not exist")
  endif()
  set(VANDREL_GEN_ASSETS_DEPENDS ${VANDREL_GEN_ASSETS})
else()
  # The toolchain file stays out of this configuration, so it gets the build
  # machine's compiler and zlib.
  find_program(VANDREL_HOST_CXX NAMES c++ g++ NO_CMAKE_FIND_ROOT_PATH
    DOC "The build machine's C++ compiler, for the asset generator")
  if(NOT VANDREL_HOST_CXX)
    message(FATAL_ERROR "No C++ compiler for the build machine: install g++ or set VANDREL_HOST_CXX")
  endif()
  include(ExternalProject)
  set(_host_tools ${CMAKE_BINARY_DIR}/host-tools)
  ExternalProject_Add(vandrel_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
    BINARY_DIR ${_host_tools}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${VANDREL_HOST_CXX}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${_host_tools}/vandrel_gen_assets
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)
  set(VANDREL_GEN_ASSETS ${_host_tools}/vandrel_gen_assets)
  set(VANDREL_GEN_ASSETS_DEPENDS vandrel_host_tools ${_host_tools}/vandrel_gen_assets)
endif()
