# Installs what a host developer needs: the public header, the library
# (flare.dll with its import library on Windows, libflare.so elsewhere), a
# CMake package and a pkg-config file, so that a host project can write
#
#   find_package(flare 1 REQUIRED)
#   target_link_libraries(host PRIVATE flare::flare)
#
# or `cc host.c $(pkg-config --cflags --libs flare)`.
#
# Every rule names its component, which is also the Debian package it goes
# into (packaging/CMakeLists.txt): `runtime` the library alone, `development`
# what compiling against it needs, `tools` the flare command and its files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FLARE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/flare
    CACHE STRING "Where the CMake package files of flare are installed")

install(TARGETS flare EXPORT flareTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/flare/flare.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/flare COMPONENT development)

install(EXPORT flareTargets
  NAMESPACE flare::
  DESTINATION ${FLARE_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/flareConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/flareConfig.cmake
  INSTALL_DESTINATION ${FLARE_INSTALL_CMAKEDIR})
# The record layout and the calling convention are the interface; they change
# only with the major version.
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/flareConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/flareConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/flareConfigVersion.cmake
  DESTINATION ${FLARE_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: paths relative to ${prefix}, so that PKG_CONFIG_SYSROOT_DIR
# and a relocated tree work.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(FLARE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(FLARE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(FLARE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(FLARE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/flare.pc.in ${CMAKE_CURRENT_BINARY_DIR}/flare.pc @ONLY)
if(NOT WIN32)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/flare.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endif()
