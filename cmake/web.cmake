# The page's built files, which the asset store embeds. With VANDREL_WEB on,
# npm builds web/ into web/dist; with it off, the small stand-in set under
# tests/asset/fixture/dist is embedded instead, so C++-only builds need no npm.
#
# Sets VANDREL_DIST_DIR (the directory to embed), VANDREL_DIST_DEPENDS (what
# the embedding step must wait for) and VANDREL_WEB_LOCK (a command prefix for
# steps that touch web/), and adds the target vandrel_web.
include_guard(GLOBAL)

set(VANDREL_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(VANDREL_WEB_LOCK "")

if(VANDREL_WEB)
  find_program(VANDREL_NPM npm)
  if(NOT VANDREL_NPM)
    message(FATAL_ERROR "npm not found: install nodejs and npm, or configure with -DVANDREL_WEB=OFF")
  endif()

  # Every build directory shares web/node_modules and web/dist. Holding a lock
  # on web/ while installing, building and reading dist keeps one build's
  # npm ci from pulling the tool chain from under another's webpack, and the
  # embedding step from reading a dist that is half written.
  find_program(VANDREL_FLOCK flock)
  if(VANDREL_FLOCK)
    set(VANDREL_WEB_LOCK ${VANDREL_FLOCK} ${VANDREL_WEB_DIR})
  endif()

  set(VANDREL_DIST_DIR ${VANDREL_WEB_DIR}/dist)
  set(_web_stamps ${CMAKE_BINARY_DIR}/web)
  file(MAKE_DIRECTORY ${_web_stamps})

  # npm ci wipes and reinstalls node_modules: only when the lock file changes.
  add_custom_command(
    OUTPUT ${_web_stamps}/npm-ci.stamp
    COMMAND ${VANDREL_WEB_LOCK} ${VANDREL_NPM} ci
    COMMAND ${CMAKE_COMMAND} -E touch ${_web_stamps}/npm-ci.stamp
    DEPENDS ${VANDREL_WEB_DIR}/package-lock.json
    WORKING_DIRECTORY ${VANDREL_WEB_DIR}
    COMMENT "Installing the page's npm packages"
    USES_TERMINAL
    VERBATIM)

  # Globbed with CONFIGURE_DEPENDS so a new or removed source file is noticed
  # without a manual re-run of CMake. web/build holds the build's own webpack
  # plugins, which shape the output too.
  file(GLOB_RECURSE _web_sources CONFIGURE_DEPENDS ${VANDREL_WEB_DIR}/src/* ${VANDREL_WEB_DIR}/build/*)
  file(GLOB _web_inputs CONFIGURE_DEPENDS
    ${VANDREL_WEB_DIR}/index.html
    ${VANDREL_WEB_DIR}/webpack.config.js
    ${VANDREL_WEB_DIR}/package.json
    ${VANDREL_WEB_DIR}/package-lock.json)

  # The webpack configuration empties dist before it writes, so the set
  # embedded is exactly what this build made.
  add_custom_command(
    OUTPUT ${_web_stamps}/dist.stamp
    COMMAND ${VANDREL_WEB_LOCK} ${VANDREL_NPM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${_web_stamps}/dist.stamp
    DEPENDS ${_web_stamps}/npm-ci.stamp ${_web_sources} ${_web_inputs}
    WORKING_DIRECTORY ${VANDREL_WEB_DIR}
    COMMENT "Building the page (npm run build)"
    USES_TERMINAL
    VERBATIM)

  set(VANDREL_DIST_DEPENDS ${_web_stamps}/dist.stamp)
  add_custom_target(vandrel_web DEPENDS ${_web_stamps}/dist.stamp)
else()
  set(VANDREL_DIST_DIR ${PROJECT_SOURCE_DIR}/tests/asset/fixture/dist)
  file(GLOB_RECURSE VANDREL_DIST_DEPENDS CONFIGURE_DEPENDS ${VANDREL_DIST_DIR}/*)
  add_custom_target(vandrel_web)
endif()
