# KELVO_STATIC_RELEASE=ON (scripts/install.sh and scripts/bench.sh set it)
# builds the programs as users get them: the C++ runtime, Boost.JSON,
# utf8proc and simdjson linked statically, so that only the C library (and on
# macOS the system's libc++) is left for the dynamic loader to map and
# relocate at every start, and code that nothing calls dropped at the link
# (sections per function and per datum, --gc-sections or -dead_strip), which
# keeps an idle server's memory small. Off (the default: the test, sanitizer
# and fuzzing builds), everything is linked shared and nothing here runs. The
# cross builds (cmake/zig-*.cmake) compile every library in and link
# statically whatever this says.
#
# Libraries the project code links go through kelvo_third_party (and the
# decoder through kelvo_decoder), which pick the archive or the shared library.
# A library compiled in from its source (cmake/Libraries.cmake: simdjson in
# the scripts' static builds on Debian, which ships no libsimdjson.a, and all
# of them in the cross builds) is part of every binary and needs no archive.
# The .a of `name` beside the shared library found for it (in the folders
# given after `remedy`), cached in `var`. Where it is missing, says what to do
# about it: the library stays shared. Looked for only for a static build, and
# only when the library was found installed: one compiled from its source
# (the target `compiled`, cmake/Libraries.cmake) is a static library of this
# build already.
function(kelvo_find_archive var name compiled remedy)
  if(NOT KELVO_STATIC_RELEASE OR TARGET ${compiled})
    return()
  endif()
  find_library(${var} NAMES lib${name}.a HINTS ${ARGN} NO_DEFAULT_PATH)
  find_library(${var} NAMES lib${name}.a)
  if(NOT ${var})
    message(WARNING "KELVO_STATIC_RELEASE: lib${name}.a is not installed, so the programs link ${name} as a "
                    "shared library. For a static link, ${remedy}.")
  endif()
endfunction()

# The folders of the libraries that `target` (an imported target) names.
function(kelvo_imported_dirs var target)
  set(dirs "")
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  foreach(config IN LISTS configs)
    get_target_property(lib ${target} IMPORTED_LOCATION_${config})
    if(lib)
      get_filename_component(dir "${lib}" DIRECTORY)
      list(APPEND dirs "${dir}")
    endif()
  endforeach()
  set(${var} ${dirs} PARENT_SCOPE)
endfunction()

# Chooses, once the libraries are found or compiled in (cmake/Libraries.cmake),
# how each is linked: kelvo_third_party and kelvo_decoder.
macro(kelvo_link_third_party)
  # The archives are looked for beside the shared libraries found.
  set(_kelvo_lib_dirs ${UTF8PROC_LIBRARY_DIRS})
  foreach(_kelvo_lib IN LISTS UTF8PROC_LINK_LIBRARIES)
    get_filename_component(_kelvo_dir "${_kelvo_lib}" DIRECTORY)
    list(APPEND _kelvo_lib_dirs "${_kelvo_dir}")
  endforeach()
  kelvo_find_archive(KELVO_UTF8PROC_ARCHIVE utf8proc kelvo_utf8proc
    "install the package that ships it (Debian's libutf8proc-dev, Homebrew's utf8proc) or give -DKELVO_UTF8PROC_SOURCE_DIR"
    ${_kelvo_lib_dirs})
  kelvo_imported_dirs(_kelvo_boost_dirs Boost::json)
  list(APPEND _kelvo_lib_dirs ${_kelvo_boost_dirs})
  kelvo_find_archive(KELVO_BOOST_JSON_ARCHIVE boost_json kelvo_boost_json
    "install the package that ships it (Debian's libboost-json-dev, Homebrew's boost) or give -DKELVO_BOOST_INCLUDE_DIR"
    ${_kelvo_lib_dirs})
  kelvo_imported_dirs(_kelvo_simdjson_dirs simdjson::simdjson)
  kelvo_find_archive(KELVO_SIMDJSON_ARCHIVE simdjson kelvo_simdjson
    "give -DKELVO_SIMDJSON_SOURCE_DIR=<a folder with simdjson.cpp and simdjson.h> (scripts/install.sh fetches Debian's)"
    ${_kelvo_simdjson_dirs} ${_kelvo_lib_dirs})

  # True while linking an executable marked by kelvo_static_release.
  set(_kelvo_static "$<BOOL:$<TARGET_PROPERTY:KELVO_STATIC_LINK>>")

  add_library(kelvo_third_party INTERFACE)
  target_link_libraries(kelvo_third_party INTERFACE Boost::headers)
  if(KELVO_BOOST_JSON_ARCHIVE)
    target_link_libraries(kelvo_third_party INTERFACE "$<IF:${_kelvo_static},${KELVO_BOOST_JSON_ARCHIVE},Boost::json>")
  else()
    target_link_libraries(kelvo_third_party INTERFACE Boost::json)
  endif()
  if(TARGET kelvo_utf8proc)
    target_link_libraries(kelvo_third_party INTERFACE kelvo_utf8proc)
  elseif(KELVO_UTF8PROC_ARCHIVE)
    target_include_directories(kelvo_third_party INTERFACE ${UTF8PROC_INCLUDE_DIRS})
    target_link_libraries(kelvo_third_party INTERFACE "$<IF:${_kelvo_static},${KELVO_UTF8PROC_ARCHIVE},PkgConfig::UTF8PROC>")
  else()
    target_link_libraries(kelvo_third_party INTERFACE PkgConfig::UTF8PROC)
  endif()

  # The decoder, linked by the JSON module alone: simdjson compiled in, the
  # installed library, or its archive, which then needs the installed library's
  # compile settings and threads beside it.
  add_library(kelvo_decoder INTERFACE)
  if(KELVO_SIMDJSON_ARCHIVE AND NOT TARGET kelvo_simdjson)
    find_package(Threads REQUIRED)
    target_include_directories(kelvo_decoder SYSTEM INTERFACE
      $<TARGET_PROPERTY:simdjson::simdjson,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(kelvo_decoder INTERFACE
      $<TARGET_PROPERTY:simdjson::simdjson,INTERFACE_COMPILE_DEFINITIONS>)
    target_link_libraries(kelvo_decoder INTERFACE
      "$<IF:${_kelvo_static},${KELVO_SIMDJSON_ARCHIVE},simdjson::simdjson>" Threads::Threads)
  else()
    target_link_libraries(kelvo_decoder INTERFACE simdjson::simdjson)
  endif()
endmacro()

# Marks an executable for the static link, without the code nothing calls.
function(kelvo_static_release target)
  if(NOT KELVO_STATIC_RELEASE)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY KELVO_STATIC_LINK ON)
  if(APPLE)
    target_link_options(${target} PRIVATE -Wl,-dead_strip)
  elseif(NOT KELVO_ZIG_TARGET)  # a Zig toolchain links its C++ runtime statically itself
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  endif()
endfunction()

# Every function and datum in a section of its own, for the link to drop
# those nothing uses: for our code (kelvo_target_defaults) and for the
# libraries compiled in (kelvo_add_source_library).
function(kelvo_static_sections target)
  if(KELVO_STATIC_RELEASE)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endif()
endfunction()
