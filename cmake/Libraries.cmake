# The libraries: Boost.JSON, utf8proc and simdjson, each either installed on
# the build machine (find_package, pkg-config) or compiled in from a folder of
# its source. The cross builds (cmake/zig-*.cmake, scripts/cross-build.sh)
# compile all three in, because nothing of the build machine may be linked
# or included there, and may put mimalloc in malloc's place.
#
#   KELVO_BOOST_INCLUDE_DIR    a folder that holds boost/: Boost.JSON header-only
#   KELVO_UTF8PROC_SOURCE_DIR  a folder with utf8proc.c and utf8proc.h
#   KELVO_SIMDJSON_SOURCE_DIR  a folder with simdjson.cpp and simdjson.h (the
#                              single-file source; a static Release build on
#                              Debian needs it, which ships no libsimdjson.a)
#   KELVO_MIMALLOC_SOURCE_DIR  mimalloc's source folder: the programs then
#                              allocate with it (kelvo_link_allocator)
#   KELVO_GTEST_SOURCE_DIR     googletest's source folder (with googletest/):
#                              the tests link it compiled from there
#
# cmake/StaticRelease.cmake decides how an installed library is linked.

set(KELVO_BOOST_INCLUDE_DIR "" CACHE PATH "Folder that holds boost/: Boost.JSON is compiled in header-only")
set(KELVO_UTF8PROC_SOURCE_DIR "" CACHE PATH "Folder with utf8proc.c and utf8proc.h to compile in")
set(KELVO_SIMDJSON_SOURCE_DIR "" CACHE PATH "Folder with simdjson.cpp and simdjson.h to compile in")
set(KELVO_MIMALLOC_SOURCE_DIR "" CACHE PATH "mimalloc's source folder, compiled into the programs in malloc's place")
set(KELVO_GTEST_SOURCE_DIR "" CACHE PATH "googletest's source folder, compiled for the tests")

# A library compiled from its source: not our code, so no warnings of its own.
function(kelvo_add_source_library name kind)
  add_library(${name} ${kind} ${ARGN})
  set_target_properties(${name} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  target_compile_options(${name} PRIVATE -w)
  kelvo_static_sections(${name})
endfunction()

if(KELVO_UTF8PROC_SOURCE_DIR)
  enable_language(C)
endif()

if(KELVO_BOOST_INCLUDE_DIR)
  # Only boost/ goes on the include path, through a folder of its own: the
  # folder that holds it (/usr/include, say) holds the build machine's C
  # library headers too, which must never stand in for the target's.
  set(_kelvo_boost "${CMAKE_BINARY_DIR}/boost-include")
  file(MAKE_DIRECTORY "${_kelvo_boost}")
  file(CREATE_LINK "${KELVO_BOOST_INCLUDE_DIR}/boost" "${_kelvo_boost}/boost" SYMBOLIC)
  kelvo_add_source_library(kelvo_boost_json STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_json.cpp)
  target_include_directories(kelvo_boost_json SYSTEM PUBLIC "${_kelvo_boost}")
  # No source locations in Boost's error codes: since Boost 1.83 they put the
  # path of this build folder into the programs (the names of lambdas in
  # Boost.JSON's functions), which would make two builds of one commit in two
  # checkouts differ and name build paths in a release.
  target_compile_definitions(kelvo_boost_json PUBLIC BOOST_DISABLE_CURRENT_LOCATION)
  add_library(Boost::json ALIAS kelvo_boost_json)
  add_library(Boost::headers ALIAS kelvo_boost_json)
else()
  # Boost's own package files (CMake 3.30 and later no longer carry FindBoost).
  find_package(Boost 1.75 CONFIG REQUIRED COMPONENTS json)
  message(STATUS "Boost ${Boost_VERSION}")
endif()

if(KELVO_UTF8PROC_SOURCE_DIR)
  kelvo_add_source_library(kelvo_utf8proc STATIC ${KELVO_UTF8PROC_SOURCE_DIR}/utf8proc.c)
  target_include_directories(kelvo_utf8proc SYSTEM PUBLIC ${KELVO_UTF8PROC_SOURCE_DIR})
  target_compile_definitions(kelvo_utf8proc PUBLIC UTF8PROC_STATIC)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
endif()

if(KELVO_SIMDJSON_SOURCE_DIR)
  kelvo_add_source_library(kelvo_simdjson STATIC ${KELVO_SIMDJSON_SOURCE_DIR}/simdjson.cpp)
  target_include_directories(kelvo_simdjson SYSTEM PUBLIC ${KELVO_SIMDJSON_SOURCE_DIR})
  # On x86-64, the AVX2 kernel and the portable one: the SSE4.2 and AVX-512
  # kernels cost the pages of their code in every process and are worth them
  # only on processors the other two serve well enough (kelvo-bench: a
  # listing's parse takes 1.4 times as long with SSE4.2 and 2.9 times with the
  # portable kernel as with AVX2). Other processors keep simdjson's choice.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_compile_definitions(kelvo_simdjson PUBLIC SIMDJSON_IMPLEMENTATION_WESTMERE=0 SIMDJSON_IMPLEMENTATION_ICELAKE=0)
  endif()
  add_library(simdjson::simdjson ALIAS kelvo_simdjson)
else()
  # Any simdjson from 3 on: its package file turns down a request for another
  # minor version than its own (3.12 does not count as "3"), so none is made.
  find_package(simdjson CONFIG REQUIRED)
  if(simdjson_VERSION VERSION_LESS 3)
    message(FATAL_ERROR "simdjson ${simdjson_VERSION} is too old; kelvo-mcp needs 3 or later")
  endif()
  # Built and tested with 3.0 (Debian 12's), 3.12 (Debian 13's) and 4.6
  # (Homebrew's major version); a later one is taken, and said.
  if(simdjson_VERSION VERSION_GREATER_EQUAL 5)
    message(STATUS "simdjson ${simdjson_VERSION}: newer than any kelvo-mcp was tested with (3.0 to 4.6)")
  else()
    message(STATUS "simdjson ${simdjson_VERSION}")
  endif()
endif()

# googletest and its main, as the tests link them (GTest::gtest, GTest::gtest_main).
if(KELVO_GTEST_SOURCE_DIR AND BUILD_TESTING)
  set(_kelvo_gtest "${KELVO_GTEST_SOURCE_DIR}/googletest")
  kelvo_add_source_library(kelvo_gtest STATIC ${_kelvo_gtest}/src/gtest-all.cc)
  target_include_directories(kelvo_gtest SYSTEM PUBLIC ${_kelvo_gtest}/include PRIVATE ${_kelvo_gtest})
  target_link_libraries(kelvo_gtest PUBLIC Threads::Threads)
  kelvo_add_source_library(kelvo_gtest_main STATIC ${_kelvo_gtest}/src/gtest_main.cc)
  target_link_libraries(kelvo_gtest_main PUBLIC kelvo_gtest)
  add_library(GTest::gtest ALIAS kelvo_gtest)
  add_library(GTest::gtest_main ALIAS kelvo_gtest_main)
endif()

# mimalloc as one object file (its static.c, compiled as C++ in
# cmake/mimalloc.cpp), which defines malloc, free, operator new and the rest,
# and so takes the C library's place in the link: musl's own allocator is far
# slower for the server's many small allocations. The settings are those of
# mimalloc's own build for an object that overrides malloc.
if(KELVO_MIMALLOC_SOURCE_DIR)
  kelvo_add_source_library(kelvo_allocator OBJECT ${CMAKE_CURRENT_LIST_DIR}/mimalloc.cpp)
  target_include_directories(kelvo_allocator PRIVATE
    ${KELVO_MIMALLOC_SOURCE_DIR}/include ${KELVO_MIMALLOC_SOURCE_DIR}/src)
  target_compile_definitions(kelvo_allocator PRIVATE MI_MALLOC_OVERRIDE)
  target_compile_options(kelvo_allocator PRIVATE -fno-builtin-malloc -ftls-model=initial-exec -fvisibility=hidden)
  target_link_libraries(kelvo_allocator INTERFACE Threads::Threads)
endif()

# Links the allocator, where one is compiled in, into the executable `target`,
# through cmake/allocator-link.sh: the link keeps its map beside the program
# (PROGRAM.map) and fails unless every allocation function in the program is
# mimalloc's, so that a change of mimalloc or of the C library that leaves one
# of the C library's in the link shows at once.
function(kelvo_link_allocator target)
  if(NOT TARGET kelvo_allocator)
    return()
  endif()
  if(CMAKE_VERSION VERSION_LESS 3.21)
    message(FATAL_ERROR "KELVO_MIMALLOC_SOURCE_DIR needs CMake 3.21 or later (a linker launcher checks the link)")
  endif()
  target_link_libraries(${target} PRIVATE kelvo_allocator)
  target_link_options(${target} PRIVATE -Wl,--print-map)
  set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER
    /bin/sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/allocator-link.sh mimalloc.cpp.o)
endfunction()
