# zorvan_add_library(<name> PREFIX <c-prefix> VERSION <x.y.z> SOURCES ...
#                    [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
#
# Builds <name> twice from the same objects:
#   zorvan-<name>-internal  static, position independent, hidden visibility;
#                           tests link it to reach the C++ internals.
#   zorvan-<name>           the shared deliverable libzorvan-<name>.so.<major>,
#                           exporting nothing but the C prefix; the only
#                           thing of the library that is installed, with its
#                           SONAME and development links, as zorvan::<name>.
include(GNUInstallDirs)

# Unity builds compile a target's sources in batches, one translation unit per
# batch, so the heavy headers they share (Boost.Asio, Boost.Signals2, Eigen)
# are parsed once per batch instead of once per file. A batch stays small so
# that touching one file recompiles only a few others.
option(ZORVAN_UNITY_BUILD "Compile libraries in batches of sources" ON)
set(ZORVAN_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch (0: all of a target's)")
function(zorvan_unity_build target)
  if(ZORVAN_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZORVAN_UNITY_BATCH_SIZE})
  endif()
endfunction()

function(zorvan_add_library name)
  cmake_parse_arguments(ARG "" "PREFIX;VERSION" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(internal zorvan-${name}-internal)
  add_library(${internal} STATIC ${ARG_SOURCES})
  set_target_properties(${internal} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  zorvan_unity_build(${internal})
  target_include_directories(${internal} PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${internal} PRIVATE ZORVAN_BUILDING_LIBRARY)
  target_link_libraries(${internal} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})

  # Generated files are written only when their content changes, so that a
  # second configure recompiles and relinks nothing.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/zorvan-${name}.map)
  file(CONFIGURE OUTPUT ${script}
    CONTENT "{\n  global: ${ARG_PREFIX}*;\n  local: *;\n};\n")

  # The shared library is the whole internal archive; it needs one source of
  # its own only because CMake wants one.
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/zorvan-${name}-shared.cpp)
  file(CONFIGURE OUTPUT ${anchor}
    CONTENT "// The library's code comes from zorvan-${name}-internal.\n")
  add_library(zorvan-${name} SHARED ${anchor})
  string(REGEX MATCH "^[0-9]+" major ${ARG_VERSION})
  # Installed, a library finds the zorvan libraries it needs beside itself,
  # whatever the prefix: the dynamic loader and the linker of a program that
  # links only this one both read the RUNPATH.
  set_target_properties(zorvan-${name} PROPERTIES
    VERSION ${ARG_VERSION} SOVERSION ${major}
    LINK_DEPENDS ${script}
    INSTALL_RPATH "$ORIGIN")
  target_link_libraries(zorvan-${name}
    PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${internal}>")
  # The public headers are plain C and need none of these, so an installed
  # library does not hand them on to its users.
  foreach(library ${ARG_PUBLIC_LIBS})
    target_link_libraries(zorvan-${name} PUBLIC "$<BUILD_INTERFACE:${library}>")
  endforeach()
  target_link_options(zorvan-${name} PRIVATE -Wl,--version-script=${script})
  # clang leaves the sanitizer runtime out of shared libraries (the program
  # brings it), so their sanitizer symbols are undefined until load time.
  if(NOT (ZORVAN_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(zorvan-${name} PRIVATE -Wl,--no-undefined)
  endif()
  target_include_directories(zorvan-${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(zorvan-${name} PROPERTIES EXPORT_NAME ${name})
  add_library(zorvan::${name} ALIAS zorvan-${name})
  install(TARGETS zorvan-${name} EXPORT zorvan-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT runtime NAMELINK_COMPONENT development)

  set_property(GLOBAL APPEND PROPERTY ZORVAN_SHARED_LIBRARIES "zorvan-${name}|${ARG_PREFIX}")
endfunction()

# Compiles the given sources of an internal library for one instruction set
# only, so that the rest of the library never executes those instructions.
function(zorvan_target_isa_sources)
  cmake_parse_arguments(ARG "" "" "FLAGS;SOURCES" ${ARGN})
  set_source_files_properties(${ARG_SOURCES} PROPERTIES COMPILE_OPTIONS "${ARG_FLAGS}")
endfunction()
