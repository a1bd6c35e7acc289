# Release executables link the C++ runtime, Boost.JSON and utf8proc statically,
# so that only the C library (and on macOS the system's libc++) is left for the
# dynamic loader to map and relocate at every start. It is a per-target choice
# (kelvo_static_release) and applies to the Release configuration only: test,
# sanitizer and fuzzing builds keep the shared libraries. Where an archive is
# not installed, that library stays shared, with a message, never an error.
#
# Libraries the project code links go through kelvo_third_party, which picks
# the archive or the shared library for the executable being linked.
option(KELVO_STATIC_RELEASE "Release executables link libstdc++/libgcc, Boost.JSON and utf8proc statically" ON)

# The .a of `name` beside the shared library found for it, cached in `var`.
function(kelvo_find_archive var name)
  find_library(${var} NAMES lib${name}.a HINTS ${ARGN} NO_DEFAULT_PATH)
  find_library(${var} NAMES lib${name}.a)
  if(NOT ${var})
    message(STATUS "lib${name}.a not found: Release executables link ${name} as a shared library")
  endif()
endfunction()

set(_kelvo_lib_dirs ${UTF8PROC_LIBRARY_DIRS})
foreach(_kelvo_lib IN LISTS UTF8PROC_LINK_LIBRARIES)
  get_filename_component(_kelvo_dir "${_kelvo_lib}" DIRECTORY)
  list(APPEND _kelvo_lib_dirs "${_kelvo_dir}")
endforeach()
get_target_property(_kelvo_configs Boost::json IMPORTED_CONFIGURATIONS)
foreach(_kelvo_config IN LISTS _kelvo_configs)
  get_target_property(_kelvo_lib Boost::json IMPORTED_LOCATION_${_kelvo_config})
  if(_kelvo_lib)
    get_filename_component(_kelvo_dir "${_kelvo_lib}" DIRECTORY)
    list(APPEND _kelvo_lib_dirs "${_kelvo_dir}")
  endif()
endforeach()
kelvo_find_archive(KELVO_BOOST_JSON_ARCHIVE boost_json ${_kelvo_lib_dirs})
kelvo_find_archive(KELVO_UTF8PROC_ARCHIVE utf8proc ${_kelvo_lib_dirs})

# True while linking an executable marked by kelvo_static_release, in Release.
set(_kelvo_static "$<AND:$<CONFIG:Release>,$<BOOL:$<TARGET_PROPERTY:KELVO_STATIC_LINK>>>")

add_library(kelvo_third_party INTERFACE)
target_include_directories(kelvo_third_party INTERFACE ${UTF8PROC_INCLUDE_DIRS})
target_link_libraries(kelvo_third_party INTERFACE Boost::headers)
if(KELVO_BOOST_JSON_ARCHIVE)
  target_link_libraries(kelvo_third_party INTERFACE "$<IF:${_kelvo_static},${KELVO_BOOST_JSON_ARCHIVE},Boost::json>")
else()
  target_link_libraries(kelvo_third_party INTERFACE Boost::json)
endif()
if(KELVO_UTF8PROC_ARCHIVE)
  target_link_libraries(kelvo_third_party INTERFACE "$<IF:${_kelvo_static},${KELVO_UTF8PROC_ARCHIVE},PkgConfig::UTF8PROC>")
else()
  target_link_libraries(kelvo_third_party INTERFACE PkgConfig::UTF8PROC)
endif()
# A JSON decoder compiled from source (simdjson: Debian ships no libsimdjson.a)
# belongs in kelvo_common's sources or as an object library linked here; it is
# then part of every binary, static or not, and needs no case above.

# Marks an executable for the static Release link.
function(kelvo_static_release target)
  if(NOT KELVO_STATIC_RELEASE OR KELVO_SANITIZE)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY KELVO_STATIC_LINK ON)
  if(NOT APPLE)
    target_link_options(${target} PRIVATE "$<$<CONFIG:Release>:-static-libstdc++;-static-libgcc>")
  endif()
endfunction()
