# The install tree's CMake package and pkg-config file, the manual pages, and the Debian packages
# made from the install tree by CPack:
#
#   quorvane       component runtime   the runtime, libquorvane (Quorvane.Interface), quorvane
#   quorvane-dev   component dev       headers, CMake package, pkg-config file, development links
#   quorvane-host  component host      the stand-in host: its login component, the two product
#                                      facades and quorvane-host
#
# Installing a package registers its components in the system registry, removing it unregisters
# them (cmake/debian).
include(CMakePackageConfigHelpers)

set(QUORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)

install(DIRECTORY include/quorvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${QUORVANE_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(cmake/QuorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake INSTALL_DESTINATION ${QUORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
  DESTINATION ${QUORVANE_CMAKE_DIR} COMPONENT dev)

# The .pc file names the prefix the tree is installed to (cmake --install --prefix, or the
# package's), filled in at install time.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QUORVANE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QUORVANE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(QUORVANE_PC_PREFIX "@QUORVANE_PC_PREFIX@")
configure_file(cmake/quorvane.pc.in ${PROJECT_BINARY_DIR}/pc/quorvane.pc.in @ONLY)
install(CODE "set(QUORVANE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/pc/quorvane.pc.in\" \"${PROJECT_BINARY_DIR}/pc/quorvane.pc\" @ONLY)"
  COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/pc/quorvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# Manual pages, compressed as Debian keeps them.
set(QUORVANE_MAN_PAGES quorvane runtime quorvane-host host)
set(man_outputs)
while(QUORVANE_MAN_PAGES)
  list(POP_FRONT QUORVANE_MAN_PAGES page component)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.1)
  set(output ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND man_outputs ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endwhile()
add_custom_target(quorvane_man_pages ALL DEPENDS ${man_outputs})

install(FILES docs/integration.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane-dev
  COMPONENT dev)
# The suite's own files (its build rules and demo host) stay behind.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane-dev/examples
  COMPONENT dev USE_SOURCE_PERMISSIONS PATTERN CMakeLists.txt EXCLUDE PATTERN demo-host EXCLUDE)

# ------------------------------------------------------------------------------------------------
# Debian packages: cpack -G DEB in the build folder. Configure with -DCMAKE_INSTALL_PREFIX=/usr
# for the layout Debian uses (libraries in lib/<multiarch>).

# The maintainer scripts of a package that registers component libraries.
function(quorvane_maintainer_scripts component)
  set(QUORVANE_DEB_LIBRARIES "")
  foreach(library ${ARGN})
    string(APPEND QUORVANE_DEB_LIBRARIES
      " \"$libdir/lib${library}.so.${PROJECT_VERSION_MAJOR}\"")
  endforeach()
  set(folder ${PROJECT_BINARY_DIR}/debian/${component})
  foreach(script postinst prerm)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${script}.in ${folder}/${script} @ONLY)
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${folder}/triggers COPYONLY)
  set(extra ${folder}/postinst ${folder}/prerm ${folder}/triggers)
  if(component STREQUAL "runtime")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/postrm.in ${folder}/postrm @ONLY)
    list(APPEND extra ${folder}/postrm)
  endif()
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${extra}" PARENT_SCOPE)
endfunction()

quorvane_maintainer_scripts(runtime quorvane)
quorvane_maintainer_scripts(host quorvane-hostlogin quorvane-facade-purchase
  quorvane-facade-sales)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Quorvane maintainers <maintainers@quorvane.invalid>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quorvane.invalid/")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev host)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(version "${PROJECT_VERSION}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quorvane)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "in-process component between a payment system and a host accounting system
Quorvane.Interface exports the host's customers and suppliers, records the pay state
of bills and hands voucher documents to the host's product facades. The package holds
the component runtime, the component library and the quorvane tool (register, call,
doctor). Installing it registers Quorvane.Interface in /etc/quorvane/registry.")
# Every library the package's files link, and the SQLite driver and font the windows and the
# stand-in need; scripts/test-packaging checks the list against the files.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), \
libodbc2 (>= 2.3.1), unixodbc, libsqlite3-0 (>= 3.37), libpq5 (>= 15), \
libpugixml1v5 (>= 1.11), libsodium23 (>= 1.0.14), libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libxcb1, libfontconfig1 (>= 2.12), \
fonts-wqy-zenhei")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libsqliteodbc | odbc-postgresql")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME quorvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files for callers of Quorvane.Interface
Headers of the component runtime and of Quorvane.Interface, the CMake package
(find_package(Quorvane): Quorvane::runtime, Quorvane::component), the pkg-config
file quorvane.pc, the integration guide and examples in C, C++ and Python.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "quorvane (= ${version})")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME quorvane-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_HOST_DESCRIPTION "stand-in host accounting system for Quorvane
A host directory of accounts, accounting years and users, the login component
Quorvane.HostLogin, the product facades TEMO.clsProductFacade and
LIRN.clsProductFacade, and the quorvane-host tool that sets up a demo host on
SQLite. Installing it registers the three components in /etc/quorvane/registry.")
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "quorvane (= ${version}), libc6 (>= 2.34), \
libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libodbc2 (>= 2.3.1), libsqlite3-0 (>= 3.37), \
libpq5 (>= 15), libpugixml1v5 (>= 1.11), libsodium23 (>= 1.0.14), libsqliteodbc")
set(CPACK_DEBIAN_HOST_PACKAGE_SUGGESTS "odbc-postgresql")

include(CPack)
