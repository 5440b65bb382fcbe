# The libraries the program links, all from Debian's packages: Boost's headers,
# zlib and the thread library.
#
# Boost.URL's compiled part is built here from its single-source header in
# every build, so no build needs a Boost.URL library made for its target
# (Debian has one for Linux only). Targets link vandrel::boost_url.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  # Boost is headers only for us, so Debian's copy in /usr/include serves any
  # target. Handing /usr/include itself to the cross compiler would put the
  # build machine's C library headers ahead of the target's, so a directory
  # of the build tree that holds only a link to boost/ stands in for it.
  find_path(VANDREL_BOOST_INCLUDE_DIR boost/version.hpp
    PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
    DOC "Directory that holds Debian's Boost headers (boost/)")
  if(NOT VANDREL_BOOST_INCLUDE_DIR)
    message(FATAL_ERROR "Boost headers not found: install libboost1.81-dev or set VANDREL_BOOST_INCLUDE_DIR")
  endif()
  file(STRINGS ${VANDREL_BOOST_INCLUDE_DIR}/boost/version.hpp _boost_version REGEX "^#define BOOST_LIB_VERSION ")
  if(NOT _boost_version MATCHES "\"1_81\"")
    message(FATAL_ERROR "Boost 1.81 needed, ${VANDREL_BOOST_INCLUDE_DIR}/boost/version.hpp says ${_boost_version}")
  endif()
  set(_boost_only ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${_boost_only})
  file(CREATE_LINK ${VANDREL_BOOST_INCLUDE_DIR}/boost ${_boost_only}/boost SYMBOLIC)
  add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_boost_only})
else()
  find_package(Boost 1.81.0 EXACT REQUIRED CONFIG)
endif()

set(_boost_url_source ${CMAKE_BINARY_DIR}/boost_url/boost_url.cpp)
file(CONFIGURE OUTPUT ${_boost_url_source} CONTENT "#include <boost/url/src.hpp>\n")
add_library(vandrel_boost_url STATIC ${_boost_url_source})
add_library(vandrel::boost_url ALIAS vandrel_boost_url)
target_link_libraries(vandrel_boost_url PUBLIC Boost::headers)

# The one-file build takes zlib's archive (the Windows toolchain asks for
# archives throughout).
if(VANDREL_STATIC)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
