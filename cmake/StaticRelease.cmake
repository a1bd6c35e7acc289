# Release executables link the C++ runtime, Boost.JSON, utf8proc and simdjson statically,
# so that only the C library (and on macOS the system's libc++) is left for the
# dynamic loader to map and relocate at every start. It is a per-target choice
# (kelvo_static_release) and applies to the Release configuration only: test,
# sanitizer and fuzzing builds keep the shared libraries. Where an archive is
# not installed, that library stays shared, with a message, never an error.
#
# Libraries the project code links go through kelvo_third_party (and the
# decoder through kelvo_decoder), which pick the archive or the shared library
# for the executable being linked. A library compiled in from its source
# (cmake/Libraries.cmake: simdjson in the release scripts' builds on Debian,
# which ships no libsimdjson.a, and all of them in the cross builds) is part
# of every binary and needs no archive.
option(KELVO_STATIC_RELEASE "Release executables link libstdc++/libgcc, Boost.JSON, utf8proc and simdjson statically" ON)

# The .a of `name` beside the shared library found for it, cached in `var`.
function(kelvo_find_archive var name)
  find_library(${var} NAMES lib${name}.a HINTS ${ARGN} NO_DEFAULT_PATH)
  find_library(${var} NAMES lib${name}.a)
  if(NOT ${var})
    message(STATUS "lib${name}.a not found: Release executables link ${name} as a shared library")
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

# Archives are looked for only for the libraries found installed; one
# compiled from its source (cmake/Libraries.cmake) is a static library of
# this build already.
if(NOT TARGET kelvo_utf8proc)
  set(_kelvo_lib_dirs ${UTF8PROC_LIBRARY_DIRS})
  foreach(_kelvo_lib IN LISTS UTF8PROC_LINK_LIBRARIES)
    get_filename_component(_kelvo_dir "${_kelvo_lib}" DIRECTORY)
    list(APPEND _kelvo_lib_dirs "${_kelvo_dir}")
  endforeach()
  kelvo_find_archive(KELVO_UTF8PROC_ARCHIVE utf8proc ${_kelvo_lib_dirs})
endif()
if(NOT TARGET kelvo_boost_json)
  kelvo_imported_dirs(_kelvo_boost_dirs Boost::json)
  list(APPEND _kelvo_lib_dirs ${_kelvo_boost_dirs})
  kelvo_find_archive(KELVO_BOOST_JSON_ARCHIVE boost_json ${_kelvo_lib_dirs})
endif()
if(NOT TARGET kelvo_simdjson)
  kelvo_imported_dirs(_kelvo_simdjson_dirs simdjson::simdjson)
  kelvo_find_archive(KELVO_SIMDJSON_ARCHIVE simdjson ${_kelvo_simdjson_dirs} ${_kelvo_lib_dirs})
endif()

# True while linking an executable marked by kelvo_static_release, in Release.
set(_kelvo_static "$<AND:$<CONFIG:Release>,$<BOOL:$<TARGET_PROPERTY:KELVO_STATIC_LINK>>>")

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

# Marks an executable for the static Release link.
function(kelvo_static_release target)
  if(NOT KELVO_STATIC_RELEASE OR KELVO_SANITIZE)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY KELVO_STATIC_LINK ON)
  # A Zig toolchain (cmake/ZigToolchain.cmake) links its C++ runtime statically itself.
  if(NOT APPLE AND NOT KELVO_ZIG_TARGET)
    target_link_options(${target} PRIVATE "$<$<CONFIG:Release>:-static-libstdc++;-static-libgcc>")
  endif()
endfunction()
