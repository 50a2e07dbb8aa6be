# zorvan_fuzzed(<target> [SOURCES ...])
#
# Coverage instrumentation is what guides the fuzz targets, and it makes code
# about 40% slower to compile and to run. In the fuzzing build only the code
# that a fuzz target drives carries it: the whole of <target>, or only the
# named sources of it. Those sources keep out of unity batches, which share
# one set of options.
function(zorvan_fuzzed target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(NOT ZORVAN_FUZZ)
    return()
  endif()
  if(ARG_SOURCES)
    set_property(SOURCE ${ARG_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
    set_property(SOURCE ${ARG_SOURCES} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    # A precompiled header is built without the instrumentation, which
    # clang refuses to mix.
    set_property(SOURCE ${ARG_SOURCES} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  else()
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
