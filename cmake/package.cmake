# `make package`: four .debs from the install rules, one per install component: the game
# (kestrovania), the store's shared library (libkestrovania-database1, named by its soname), its
# headers, .so link, static library, CMake and pkg-config files (libkestrovania-database-dev) and
# dbtool (kestrovania-dbtool), a general tool for store files that Debian would not put in a games
# package.
set(KESTROVANIA_RUNTIME_PACKAGE libkestrovania-database${KESTROVANIA_DATABASE_SOVERSION})
set(KESTROVANIA_PACKAGES game:kestrovania runtime:${KESTROVANIA_RUNTIME_PACKAGE}
                         database:libkestrovania-database-dev dbtool:kestrovania-dbtool)

# Debian's tools (DEBFULLNAME, DEBEMAIL) name the one who builds; by default the project's address.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer "Kestrovania maintainers <maintainers@users.noreply.c-seed-80ce7bae.example>")
endif()
set(KESTROVANIA_MAINTAINER "${maintainer}" CACHE STRING "The packages' Maintainer, as Name <address>")

# Each package has its copyright file and changelog in /usr/share/doc/PACKAGE, as Debian wants.
configure_file(${PROJECT_SOURCE_DIR}/dist/changelog.in ${PROJECT_BINARY_DIR}/dist/changelog @ONLY)
foreach(entry IN LISTS KESTROVANIA_PACKAGES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  kestrovania_install_gzipped(${PROJECT_BINARY_DIR}/dist/changelog
                              ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game runtime database dbtool)
set(CPACK_PACKAGE_NAME kestrovania)
set(CPACK_PACKAGE_VENDOR "Kestrovania developers")
set(CPACK_PACKAGE_CONTACT "${KESTROVANIA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTROVANIA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrovania)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Stripped, as Debian ships binaries, and Depends computed by dpkg-shlibdeps from what the
# binaries link against, with the versions their symbols need.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME kestrovania)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_COMPONENT_GAME_DESCRIPTION
    "small 2-D shoot-'em-up for one player
Steer a ship over a still background, fire upward and shoot down the
enemies that fall from the top edge, ever faster, and dodge their fire.
Four lives, each hit raising a two-second shield; no score, no menu.")

# The shared library alone, for the programs built against it: its Depends from dpkg-shlibdeps,
# a shlibs file for theirs, and ldconfig's trigger. Multi-Arch: same, as the -dev package below.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KESTROVANIA_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs\nMulti-Arch: same")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# ldconfig runs through dpkg's trigger, as Debian's libraries have it. CPack 3.25 would write a
# postinst and a postrm that call ldconfig themselves (which lintian warns of): naming scripts of
# those names among the control files, without making them, keeps it from writing its own.
set(runtime_control ${PROJECT_BINARY_DIR}/dist/runtime-control)
file(WRITE ${runtime_control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${runtime_control}/triggers ${runtime_control}/postinst ${runtime_control}/postrm)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Kestrovania's variable store, shared library
Database keeps named text and 32-bit numeric variables and saves them
to one binary file, keeping the old file until the new one is whole.
This package holds the shared library that programs built against
libkestrovania-database-dev use.")

# The static library has nothing for dpkg-shlibdeps to read: a program built with it needs a
# C++ compiler's runtime as new as the one that built it, and the C library's development files.
# The .so link leads to the shared library of the same version.
set(CPACK_DEBIAN_DATABASE_PACKAGE_NAME libkestrovania-database-dev)
# Installable for two architectures at once (every file is in the multiarch folder or the same
# on all): Multi-Arch: same. CPack of CMake 3.25 writes no such field; the line follows Section's.
set(CPACK_DEBIAN_DATABASE_PACKAGE_SECTION "libdevel\nMulti-Arch: same")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  set(CPACK_DEBIAN_DATABASE_PACKAGE_DEPENDS "libstdc++-${gcc_major}-dev, libc6-dev | libc-dev")
else()
  set(CPACK_DEBIAN_DATABASE_PACKAGE_DEPENDS "libstdc++-dev, libc6-dev | libc-dev")
endif()
string(PREPEND CPACK_DEBIAN_DATABASE_PACKAGE_DEPENDS
       "${KESTROVANIA_RUNTIME_PACKAGE} (= ${PROJECT_VERSION}), ")
set(CPACK_DEBIAN_DATABASE_PACKAGE_SUGGESTS "cmake, pkgconf | pkg-config")
set(CPACK_COMPONENT_DATABASE_DESCRIPTION
    "Kestrovania's variable store, for other programs
Database keeps named text and 32-bit numeric variables and saves them
to one binary file, keeping the old file until the new one is whole.
This package holds the C++14 headers, the link to the shared library,
the static library, a CMake package (find_package(KestrovaniaDatabase),
targets Kestrovania::database and Kestrovania::database-static), a
pkg-config file (kestrovania-database) and the file format's description.")

set(CPACK_DEBIAN_DBTOOL_PACKAGE_NAME kestrovania-dbtool)
set(CPACK_DEBIAN_DBTOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_DBTOOL_DESCRIPTION
    "look into and change Kestrovania's variable store files
dbtool prints, checks and edits the binary files in which Kestrovania's
Database keeps named text and numeric variables. A store can be dumped
as text, edited and read back; changes made at the same time wait for
each other and are all kept.")
include(CPack)
