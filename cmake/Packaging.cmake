# Installation and the Debian package.
#
#   cmake --install BUILD [--prefix DIR]   Tessvane, liblidar.so, LiDAR.h, the
#                                          CMake package "lidar", lidar.pc and
#                                          the manual page
#   cpack --config BUILD/CPackConfig.cmake the .deb (prefix /usr; configure
#                                          with -DCMAKE_INSTALL_PREFIX=/usr to
#                                          get Debian's lib/<triplet> folder)
#
# Only what is named here is installed: the test programs, mklas, the
# benchmarks and the refresh_headers example are not.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LIDAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lidar)

# The tool. It carries the shared module itself and needs no library.
install(TARGETS Tessvane tessvane-move RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The shared module: liblidar.so.VERSION, its SONAME link and the link for
# the linker, and its one header.
install(TARGETS lidar EXPORT lidarTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/lidar/LiDAR.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(lidar) gives the imported target lidar::lidar.
install(EXPORT lidarTargets NAMESPACE lidar:: FILE lidarTargets.cmake DESTINATION ${LIDAR_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/lidarConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lidarConfig.cmake
  INSTALL_DESTINATION ${LIDAR_CMAKE_DIR}
  NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lidarConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lidarConfig.cmake ${PROJECT_BINARY_DIR}/lidarConfigVersion.cmake
  DESTINATION ${LIDAR_CMAKE_DIR})

# pkg-config. The file names absolute folders, so it is written when it is
# installed, for the prefix of that install (cmake --install --prefix, or
# /usr in the package), not for the prefix the build was configured with.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(LIDAR_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    set(LIDAR_INSTALL_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(LIDAR_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    set(LIDAR_INSTALL_${kind} "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(LIDAR_PC_STAGED ${PROJECT_BINARY_DIR}/pkgconfig-staged/lidar.pc)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir [==[${LIDAR_PC_LIBDIR}]==])
  set(includedir [==[${LIDAR_PC_INCLUDEDIR}]==])
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/lidar.pc.in\" \"${LIDAR_PC_STAGED}\" @ONLY)
  file(INSTALL DESTINATION \"${LIDAR_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES \"${LIDAR_PC_STAGED}\")
")

# The manual pages, gzip-compressed as Debian ships manual pages.
find_program(TESSVANE_GZIP gzip)
set(TESSVANE_MANPAGES_GZ)
foreach(page Tessvane.1 tessvane-move.1)
  set(source ${PROJECT_SOURCE_DIR}/doc/${page})
  if(TESSVANE_GZIP)
    set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${TESSVANE_GZIP} -9 -n -c ${source} > ${compressed}
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}")
    list(APPEND TESSVANE_MANPAGES_GZ ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(TESSVANE_MANPAGES_GZ)
  add_custom_target(manpage ALL DEPENDS ${TESSVANE_MANPAGES_GZ})
endif()

# Ways to move a survey on a cluster: documentation, not programs.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/cluster/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessvane/examples/cluster)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessvane)
set(CPACK_PACKAGE_VENDOR "Tessvane maintainers")
set(CPACK_PACKAGE_CONTACT "Tessvane maintainers <maintainers@tessvane.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "move and reproject airborne LiDAR point clouds (LAS, LAZ, COPC)")
# The package installs under /usr, whatever prefix the build was configured
# with. It is staged through DESTDIR so that what is written at install time
# (lidar.pc) sees that prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME tessvane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the first line of the description; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tessvane-move moves LAS 1.0 to 1.4 (point formats 0 to 10), LAZ and COPC
files, one file, a tile set or a cluster's share of one: turns and shifts,
4x4 matrices, Helmert transformations, 3D turns, scales, control-point fits
and reprojection through PROJ, as steps in the order written with one
rounding at the end. Heights are transformed, converted to the target's unit
or kept, always said. Only the coordinates and the CRS records change; every
other byte passes through, and each output appears whole or not at all.
.
Tessvane is the suite's original command: it turns a LAS 1.0 to 1.2 file
(formats 0 to 3) about a vertical axis and shifts it, on eight positional
arguments.
.
The package also holds liblidar.so, the shared module of the Vintrel LiDAR
Utilities (LAS checks, header statistics refresh, header initialisation,
sorts with a companion index), with its header LiDAR.h, a CMake package
(find_package(lidar), target lidar::lidar) and a pkg-config file (lidar).")
# Dependencies on libc6 and libstdc++6 from the binaries themselves, and a
# shlibs file for liblidar.so.1, and ldconfig run on install and removal.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# PROJ is loaded when a move first needs it, out of shlibdeps' sight: its
# package by its SONAME (libproj.so.25 is in libproj25), and its data.
get_target_property(crs_definitions engine_crs COMPILE_DEFINITIONS)
string(REGEX MATCH "TESSVANE_PROJ_SONAME=\"?lib([a-z]+)\\.so\\.([0-9]+)" proj_soname "${crs_definitions}")
if(proj_soname)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "lib${CMAKE_MATCH_1}${CMAKE_MATCH_2}, proj-data")
endif()
# libcurl too, loaded when a move first reads or writes storage.
if(TESSVANE_CURL_PACKAGE)
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${TESSVANE_CURL_PACKAGE}")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${TESSVANE_CURL_PACKAGE}")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
