# Installs what a host developer needs: the public header, the library
# (flare.dll with its import library on Windows, libflare.so elsewhere) and a
# CMake package, so that a host project can write
#
#   find_package(flare 1 REQUIRED)
#   target_link_libraries(host PRIVATE flare::flare)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FLARE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/flare
    CACHE STRING "Where the CMake package files of flare are installed")

install(TARGETS flare EXPORT flareTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/flare/flare.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/flare)

install(EXPORT flareTargets
  NAMESPACE flare::
  DESTINATION ${FLARE_INSTALL_CMAKEDIR})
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
  DESTINATION ${FLARE_INSTALL_CMAKEDIR})
