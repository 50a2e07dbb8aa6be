# zorvan_install_package()
#
# Installs what a program outside this tree needs besides the shared
# libraries: the public headers, one pkg-config file per library and the CMake
# package (zorvan-config.cmake with its version file and the exported
# targets). Called once every library is defined, since the pkg-config
# dependencies are read from what each library links.
include(CMakePackageConfigHelpers)

# pkg-config names of the outside libraries the libraries link; anything
# else a library links is either another zorvan library or compiled in.
set(ZORVAN_PC_MODULE_ZLIB::ZLIB zlib)
set(ZORVAN_PC_MODULE_OpenSSL::SSL libssl)
set(ZORVAN_PC_MODULE_OpenSSL::Crypto libcrypto)
set(ZORVAN_PC_MODULE_PkgConfig::LIBUSB libusb-1.0)
set(ZORVAN_PC_MODULE_PkgConfig::GMP gmp)
set(ZORVAN_PC_MODULE_fmt::fmt fmt)
set(ZORVAN_PC_LIBS_Threads::Threads -pthread)
set(ZORVAN_PC_LIBS_dl -ldl)
# Header-only libraries, compiled in.
set(ZORVAN_PC_HEADER_ONLY Boost::headers Eigen3::Eigen)

function(zorvan_install_package)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zorvan
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
    FILES_MATCHING PATTERN "*.h")

  get_property(libraries GLOBAL PROPERTY ZORVAN_SHARED_LIBRARIES)
  set(names)
  foreach(entry ${libraries})
    string(REGEX REPLACE "^zorvan-([^|]*)\\|.*$" "\\1" name ${entry})
    list(APPEND names ${name})
  endforeach()

  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  foreach(entry ${libraries})
    string(REPLACE "|" ";" parts ${entry})
    list(GET parts 0 target)
    list(GET parts 1 prefix_c)
    string(REGEX REPLACE "^zorvan-" "" name ${target})
    get_target_property(version ${target} VERSION)

    # The shared library links everything its internal archive links.
    get_target_property(linked ${target}-internal LINK_LIBRARIES)
    set(requires)
    set(libs)
    foreach(item ${linked})
      if(item MATCHES "^zorvan-(.*)$" AND CMAKE_MATCH_1 IN_LIST names)
        list(APPEND requires ${item})
      elseif(DEFINED ZORVAN_PC_MODULE_${item})
        list(APPEND requires ${ZORVAN_PC_MODULE_${item}})
      elseif(DEFINED ZORVAN_PC_LIBS_${item})
        list(APPEND libs ${ZORVAN_PC_LIBS_${item}})
      elseif(item MATCHES "^zorvan-" OR item IN_LIST ZORVAN_PC_HEADER_ONLY)
        # compiled into the library
      else()
        message(FATAL_ERROR "${target} links ${item}: add its pkg-config name to ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES requires)
    list(REMOVE_DUPLICATES libs)
    list(JOIN requires " " requires)
    list(JOIN libs " " libs)

    # The prefix is the one installed into (cmake --install --prefix may
    # differ from the configured one), so it is filled in at install time.
    set(prefix "@prefix@")
    set(staged ${PROJECT_BINARY_DIR}/pkgconfig/zorvan-${name}.pc.in)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/zorvan.pc.in ${staged} @ONLY)
    set(final ${PROJECT_BINARY_DIR}/pkgconfig/installed/zorvan-${name}.pc)
    install(CODE "
      file(READ \"${staged}\" pc)
      string(REPLACE \"@prefix@\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
      file(WRITE \"${final}\" \"\${pc}\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${pc_dir}\" TYPE FILE FILES \"${final}\")"
      COMPONENT development)
  endforeach()

  # The family is released with the instrument library's version.
  get_target_property(family_version zorvan-hw VERSION)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zorvan)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/zorvan-config-version.cmake
    VERSION ${family_version} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/zorvan-config.cmake
    ${PROJECT_BINARY_DIR}/zorvan-config-version.cmake
    DESTINATION ${cmake_dir} COMPONENT development)
  install(EXPORT zorvan-targets NAMESPACE zorvan:: FILE zorvan-targets.cmake
    DESTINATION ${cmake_dir} COMPONENT development)
endfunction()
