# The install tree's CMake package and pkg-config files, the manual pages, and the Debian packages
# made from the install tree by CPack (scripts/package builds them with Debian's flags):
#
#   libquorvane-runtime0  component runtime    the component runtime libquorvane-runtime.so.0
#   libquorvane0          component component  the component library libquorvane.so.0
#                                              (Quorvane.Interface), with the Qt it draws with
#   quorvane              component tools      the quorvane tool; registers Quorvane.Interface
#   quorvane-dev          component dev        headers, CMake package, pkg-config files,
#                                              development links, examples
#   quorvane-host         component host       the stand-in host: its login component and two
#                                              product facades (loaded by path, in a folder of
#                                              their own) and quorvane-host
#
# Installing quorvane or quorvane-host registers its components in the system registry, removing
# it unregisters them (cmake/debian).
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
# quorvane.pc is the runtime's; quorvane-component.pc adds the component library, for callers of
# its own C functions (qv_set_problem_presenter, qv_preview_windows).
set(QUORVANE_PC_PREFIX "@QUORVANE_PC_PREFIX@")
foreach(pc quorvane quorvane-component)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pc/${pc}.pc.in @ONLY)
  install(CODE "set(QUORVANE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/pc/${pc}.pc.in\" \"${PROJECT_BINARY_DIR}/pc/${pc}.pc\" @ONLY)"
    COMPONENT dev)
  install(FILES ${PROJECT_BINARY_DIR}/pc/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT dev)
endforeach()

# Manual pages, compressed as Debian keeps them.
set(QUORVANE_MAN_PAGES quorvane tools quorvane-host host)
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

# The operator's README, about the installed files; the source tree's README is for developers.
install(FILES cmake/debian/README.operator DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane
  RENAME README COMPONENT tools)
install(FILES docs/integration.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane
  COMPONENT tools)

# ------------------------------------------------------------------------------------------------
# Debian packages: scripts/package, or cpack -G DEB in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr (libraries in lib/<multiarch>).

set(QUORVANE_DEB_REVISION 1)
set(QUORVANE_DEB_VERSION "${PROJECT_VERSION}-${QUORVANE_DEB_REVISION}")
set(QUORVANE_DEB_MAINTAINER "Quorvane maintainers <maintainers@quorvane.invalid>")
# The version before the split: one package, quorvane, held the runtime, the component and the
# tool. The library packages take those files over from it.
set(QUORVANE_DEB_BEFORE_SPLIT "quorvane (<< ${QUORVANE_DEB_VERSION})")

# Every package's /usr/share/doc/PACKAGE: the copyright file and the changelog, compressed as
# Debian keeps it.
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${PROJECT_BINARY_DIR}/debian/changelog
          ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(quorvane_deb_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
set(components runtime component tools dev host)
set(packages libquorvane-runtime0 libquorvane0 quorvane quorvane-dev quorvane-host)
foreach(component package IN ZIP_LISTS components packages)
  install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# The maintainer scripts of a package that registers component libraries, found under folder
# (relative to the library folder).
function(quorvane_maintainer_scripts component folder)
  set(QUORVANE_DEB_LIBRARIES "")
  foreach(library ${ARGN})
    string(APPEND QUORVANE_DEB_LIBRARIES
      " \"$libdir/${folder}lib${library}.so.${PROJECT_VERSION_MAJOR}\"")
  endforeach()
  set(folder ${PROJECT_BINARY_DIR}/debian/${component})
  foreach(script postinst prerm)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${script}.in ${folder}/${script} @ONLY)
  endforeach()
  set(extra ${folder}/postinst ${folder}/prerm)
  if(component STREQUAL "tools")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/postrm.in ${folder}/postrm @ONLY)
    list(APPEND extra ${folder}/postrm)
  endif()
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${extra}" PARENT_SCOPE)
endfunction()

quorvane_maintainer_scripts(tools "" quorvane)
quorvane_maintainer_scripts(host "quorvane/" quorvane-hostlogin quorvane-facade-purchase
  quorvane-facade-sales)
# The shared libraries' packages: a shlibs file, for dpkg-shlibdeps on the programs that link
# them, and the dynamic linker cache updated once dpkg is done.
set(library_components runtime component)
set(library_names quorvane-runtime quorvane)
set(library_packages libquorvane-runtime0 libquorvane0)
foreach(component library package IN ZIP_LISTS library_components library_names library_packages)
  set(shlibs ${PROJECT_BINARY_DIR}/debian/${component}/shlibs)
  file(WRITE ${shlibs}
    "lib${library} ${PROJECT_VERSION_MAJOR} ${package} (>= ${QUORVANE_DEB_VERSION})\n")
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${shlibs}
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  # Their Depends come from cmake/debian/prepare-packages.cmake.
  set(CPACK_DEBIAN_${upper}_PACKAGE_SHLIBDEPS OFF)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "${QUORVANE_DEB_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quorvane.invalid/")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# cmake/debian/prepare-packages.cmake strips the files and keeps their debug symbols in a
# build-id folder beside the packages.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/prepare-packages.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime component tools dev host)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUORVANE_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE quorvane)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Depends from dpkg-shlibdeps, which finds the project's own libraries in the build folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

set(version "${QUORVANE_DEB_VERSION}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquorvane-runtime0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "component runtime of Quorvane
The runtime a payment system links to reach Quorvane.Interface: it reads the
component registry, checks and loads component libraries, creates their
objects and owns the texts and errors that cross between them.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_REPLACES "${QUORVANE_DEB_BEFORE_SPLIT}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_BREAKS "${QUORVANE_DEB_BEFORE_SPLIT}")

set(CPACK_DEBIAN_COMPONENT_PACKAGE_NAME libquorvane0)
set(CPACK_DEBIAN_COMPONENT_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_COMPONENT_DESCRIPTION "component between a payment system and a host accounting system
Quorvane.Interface exports the host's customers and suppliers, records the pay
state of bills and hands voucher documents to the host's product facades. The
component runtime loads this library; its windows are drawn with Qt.")
# The component's windows need a font for Chinese. Its account databases are reached through
# SQLite's and PostgreSQL's own libraries, or through an ODBC driver (libodbc2, from
# dpkg-shlibdeps): the drivers for other strings are recommended, the ODBC tools only suggested.
# Qt draws the windows with what libqt6gui6 holds itself (its X11 platform plugin among them);
# Qt's own recommendations (a GTK theme and the desktop bus) only help a desktop.
set(CPACK_DEBIAN_COMPONENT_PACKAGE_DEPENDS "libquorvane-runtime0 (>= ${version}), \
fonts-wqy-zenhei")
set(CPACK_DEBIAN_COMPONENT_PACKAGE_RECOMMENDS "libsqliteodbc | odbc-postgresql")
set(CPACK_DEBIAN_COMPONENT_PACKAGE_SUGGESTS "unixodbc")
set(CPACK_DEBIAN_COMPONENT_PACKAGE_REPLACES "${QUORVANE_DEB_BEFORE_SPLIT}")
set(CPACK_DEBIAN_COMPONENT_PACKAGE_BREAKS "${QUORVANE_DEB_BEFORE_SPLIT}")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quorvane)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "register, call and check the Quorvane component
The quorvane tool plays the payment system's side of Quorvane.Interface: it
registers component libraries, calls the ten methods by name and checks a
machine's deployment (quorvane doctor). Installing the package registers
Quorvane.Interface in /etc/quorvane/registry.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libquorvane-runtime0 (= ${version}), \
libquorvane0 (= ${version})")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME quorvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files for callers of Quorvane.Interface
Headers of the component runtime and of Quorvane.Interface, the CMake package
(find_package(Quorvane): Quorvane::runtime, Quorvane::component), the
pkg-config files quorvane.pc and quorvane-component.pc, the integration guide
and examples in C, C++ and Python.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libquorvane-runtime0 (= ${version}), \
libquorvane0 (= ${version})")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME quorvane-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_HOST_DESCRIPTION "stand-in host accounting system for Quorvane
A host directory of accounts, accounting years and users, the login component
Quorvane.HostLogin, the product facades TEMO.clsProductFacade and
LIRN.clsProductFacade, and the quorvane-host tool that sets up a demo host on
SQLite. Installing it registers the three components in
/etc/quorvane/registry.")
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "quorvane (= ${version}), \
libquorvane-runtime0 (>= ${version}), libsqliteodbc")
set(CPACK_DEBIAN_HOST_PACKAGE_SUGGESTS "odbc-postgresql")

include(CPack)
