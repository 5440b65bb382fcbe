# One warning list for every target of the project.
set(VANDREL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)

# The same sources give the same program wherever and whenever they are built
# (docs/reproducible-builds.md): paths below the source tree, where the build
# trees are too, are written relative to it, in debug information and in
# __FILE__ alike; the Windows linker writes no time stamp (and so a checksum
# of the same bytes); the Mach-O linker leaves out its debug map, which names
# every object (the build tree's, and zig's cache's for its libc++) with its
# modification time. The program keeps its global symbols.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
elseif(APPLE)
  add_link_options(-Wl,-S)
endif()

# 32-bit POSIX hosts (armhf): 64-bit file offsets, inode numbers and times
# throughout, or files past 2 GiB, directories on file systems with 64-bit
# inode numbers, and dates past 2038 fail with EOVERFLOW. Every target gets
# them, so types such as off_t agree across the program.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT WIN32)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

if(VANDREL_SANITIZE)
  add_compile_options(-fsanitize=${VANDREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VANDREL_SANITIZE})
endif()

if(VANDREL_STATIC)
  # One file to copy. On Linux everything goes in, the C library too: no
  # program interpreter and no needed library, so any Linux runs it whatever
  # its C library (the program looks no name up through NSS, the one part of
  # glibc a static program would load later). Elsewhere the C++ runtime goes
  # in and the host's own C library is used (zig links its libc++ in anyway).
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_link_options(-static)
  elseif(NOT APPLE)
    add_link_options(-static-libstdc++ -static-libgcc)
  endif()
endif()

if(VANDREL_FUZZ)
  # Every library is instrumented so the fuzzers see coverage inside it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# vandrel_library(name SOURCES ... [OWNS ...] [INTERNAL ...] DEPS ... PRIVATE_DEPS ...):
# one static library per subsystem, with alias vandrel::name. For the include
# check (scripts/check-includes.py): a folder's files belong to the library
# named after the folder, and OWNS names the files of the folder that belong
# to this one instead (its headers, its sources for other hosts); INTERNAL
# names headers that only files of the library's own folder may include.
function(vandrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;OWNS;INTERNAL;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(vandrel_${name} STATIC ${ARG_SOURCES})
  add_library(vandrel::${name} ALIAS vandrel_${name})
  target_include_directories(vandrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(vandrel_${name} PRIVATE ${VANDREL_WARNINGS})
  target_link_libraries(vandrel_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(vandrel_${name} PROPERTIES VANDREL_OWNS "${ARG_OWNS}" VANDREL_INTERNAL "${ARG_INTERNAL}")
  set_property(GLOBAL APPEND PROPERTY VANDREL_SOURCE_TARGETS vandrel_${name})
endfunction()

# vandrel_asio_coroutines(target SOURCES ...): SOURCES, the target's files
# that run coroutines on Asio, get what two compilers need for those: clang
# 14 cannot instrument them for the fuzzers (no fuzzer runs a server or a
# sender, so they build plain), and GCC 12 misreads Asio's coroutine frame
# allocator as a mismatched new/delete. Call it from the folder that adds the
# target, as source properties hold only there.
function(vandrel_asio_coroutines target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(VANDREL_FUZZ)
    set_source_files_properties(${ARG_SOURCES} PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_property(SOURCE ${ARG_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -Wno-mismatched-new-delete)
  endif()
endfunction()

# Writes what the include check reads, FILE (JSON): for every target built
# from src/ and every target those link, its folder, the files it owns, its
# internal headers and what it links, privately and publicly.
function(vandrel_write_link_map file)
  get_property(pending GLOBAL PROPERTY VANDREL_SOURCE_TARGETS)
  set(done "")
  set(entries "")
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST done OR NOT TARGET ${target})
      continue()
    endif()
    list(APPEND done ${target})
    get_target_property(real ${target} ALIASED_TARGET)
    if(real)
      list(APPEND entries "\"${target}\": {\"alias\": \"${real}\"}")
      list(APPEND pending ${real})
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(public ${target} INTERFACE_LINK_LIBRARIES)
    foreach(var links public)
      if(NOT ${var})
        set(${var} "")
      endif()
      list(APPEND pending ${${var}})
    endforeach()
    set(dir "")
    set(sources "")
    set(owns "")
    set(internal "")
    get_property(from_src GLOBAL PROPERTY VANDREL_SOURCE_TARGETS)
    if(target IN_LIST from_src)
      get_target_property(dir ${target} SOURCE_DIR)
      get_target_property(sources ${target} SOURCES)
      get_target_property(owns ${target} VANDREL_OWNS)
      get_target_property(internal ${target} VANDREL_INTERNAL)
      foreach(var owns internal)
        if(NOT ${var})
          set(${var} "")
        endif()
      endforeach()
    endif()
    set(fields "")
    foreach(field dir sources owns internal links public)
      set(items "")
      foreach(item IN LISTS ${field})
        string(REPLACE "\\" "/" item "${item}")
        string(REPLACE "\"" "\\\"" item "${item}")
        list(APPEND items "\"${item}\"")
      endforeach()
      list(JOIN items ", " items)
      if(field STREQUAL "dir")
        list(APPEND fields "\"dir\": \"${dir}\"")
      else()
        list(APPEND fields "\"${field}\": [${items}]")
      endif()
    endforeach()
    list(JOIN fields ", " fields)
    list(APPEND entries "\"${target}\": {${fields}}")
  endwhile()
  list(JOIN entries ",\n  " entries)
  file(WRITE ${file} "{\n  ${entries}\n}\n")
endfunction()

# vandrel_test(name SOURCES ... DEPS ... [LABELS ...]): a GoogleTest binary registered with CTest.
function(vandrel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VANDREL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600)
endfunction()

# vandrel_fuzz(name SOURCES ... DEPS ...): a libFuzzer target, run briefly by CTest.
function(vandrel_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VANDREL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  add_test(NAME ${name} COMMAND ${name} -max_total_time=20 -rss_limit_mb=2048 -timeout=10)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
