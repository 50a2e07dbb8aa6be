# The tests and the benchmarks need packages that the libraries do not
# (scripts/debian-packages-test.txt, which `scripts/setup.sh test` installs).
# A configure that asks for them where some are missing stops with one line
# that names every missing Debian package and that command, instead of
# CMake's message about the first package it looks for, which names neither.

# Each NAME=PACKAGE pair: what is looked for, and the Debian package that
# brings it. CONFIG names a CMake package, TARGETS a target one of those
# defines only when its package is there, PKGCONFIG a pkg-config module and
# PYTHON a module of Debian's Python that a build step imports.
function(zorvan_missing_packages out)
  cmake_parse_arguments(ARG "" "" "CONFIG;TARGETS;PKGCONFIG;PYTHON" ${ARGN})
  find_package(PkgConfig QUIET)
  set(missing "")
  foreach(kind CONFIG TARGETS PKGCONFIG PYTHON)
    foreach(pair ${ARG_${kind}})
      string(REPLACE "=" ";" pair ${pair})
      list(GET pair 0 name)
      list(GET pair 1 package)
      if(kind STREQUAL "CONFIG")
        find_package(${name} QUIET)
        set(found ${${name}_FOUND})
      elseif(kind STREQUAL "TARGETS")
        set(found FALSE)
        if(TARGET ${name})
          set(found TRUE)
        endif()
      else()
        if(kind STREQUAL "PKGCONFIG")
          set(command ${PKG_CONFIG_EXECUTABLE} --exists ${name})
        else()
          set(command /usr/bin/python3 -c "import ${name}")
        endif()
        execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
        set(found FALSE)
        if(status EQUAL 0)
          set(found TRUE)
        endif()
      endif()
      if(NOT found)
        list(APPEND missing ${package})
      endif()
    endforeach()
  endforeach()
  set(${out} ${missing} PARENT_SCOPE)
endfunction()

# In out, the one line that says what the tests or the benchmarks this
# build makes lack; empty when they lack nothing. The caller stops with it
# where CMake adds no call stack to the line.
function(zorvan_missing_test_packages out)
  set(users "")
  set(options "")
  set(missing "")
  if(ZORVAN_BUILD_TESTS OR ZORVAN_BUILD_BENCH)
    # The benchmarks use the tests' simulated instruments, fakes and helpers.
    zorvan_missing_packages(missing_for_tests
      CONFIG GTest=libgtest-dev
      TARGETS GTest::gmock=libgmock-dev
      PKGCONFIG umockdev-1.0=libumockdev-dev libcrypto++=libcrypto++-dev
      PYTHON crcmod=python3-crcmod Cryptodome=python3-pycryptodome)
    list(APPEND missing ${missing_for_tests})
  endif()
  if(ZORVAN_BUILD_TESTS AND missing_for_tests)
    list(APPEND users "the tests")
    list(APPEND options -DZORVAN_BUILD_TESTS=OFF)
  endif()
  if(ZORVAN_BUILD_BENCH)
    zorvan_missing_packages(missing_for_bench
      CONFIG benchmark=libbenchmark-dev
      PKGCONFIG libzmq=libzmq3-dev fftw3=libfftw3-dev fftw3f=libfftw3-dev
        kissfft-float=libkissfft-dev volk=libvolk2-dev)
    list(APPEND missing ${missing_for_bench})
    if(missing_for_tests OR missing_for_bench)
      list(APPEND users "the benchmarks")
      list(APPEND options -DZORVAN_BUILD_BENCH=OFF)
    endif()
  endif()
  if(missing)
    list(REMOVE_DUPLICATES missing)
    list(JOIN missing " " missing)
    list(JOIN users " and " users)
    list(JOIN options " " options)
    set(${out} "${users} need the Debian packages ${missing}, which `scripts/setup.sh test` \
installs (as root, or through sudo); ${options} builds without ${users}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
