# The store as a library for other programs, as Debian ships a C++ library: the shared
# libkestrovania-database.so.1 (its soname carries the ABI's number; install component
# "runtime", the package libkestrovania-database1), and for the -dev package (component
# "database") the .so link, the static library, the headers under include/kestrovania/, a CMake
# package (find_package(KestrovaniaDatabase) -> Kestrovania::database, shared, and
# Kestrovania::database-static) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(KESTROVANIA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KestrovaniaDatabase)
set(KESTROVANIA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The ABI's number: raise it with any change that breaks a program built against the last one.
set(KESTROVANIA_DATABASE_SOVERSION 1)

# The static library links into shared code too (a plugin, a language's extension module).
set_target_properties(database PROPERTIES OUTPUT_NAME kestrovania-database
                                          EXPORT_NAME database-static
                                          POSITION_INDEPENDENT_CODE ON)
# The installed headers need C++14 (database_io.h); a consumer gets it through the target.
target_compile_features(database PUBLIC cxx_std_14)

# The shared library is built from the same sources; its version script exports the installed
# headers' interface alone, so the store's insides can change without a new soname.
get_target_property(database_sources database SOURCES)
get_target_property(database_dir database SOURCE_DIR)
list(TRANSFORM database_sources PREPEND ${database_dir}/)
set(database_exports ${PROJECT_SOURCE_DIR}/cmake/database.map)
add_library(database_shared SHARED ${database_sources})
target_include_directories(database_shared
                           PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/database/include>
                           PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_features(database_shared PUBLIC cxx_std_14)
target_link_options(database_shared PRIVATE -Wl,--version-script=${database_exports}
                                            -Wl,--no-undefined)
set_target_properties(database_shared PROPERTIES OUTPUT_NAME kestrovania-database
                                                 EXPORT_NAME database
                                                 VERSION ${PROJECT_VERSION}
                                                 SOVERSION ${KESTROVANIA_DATABASE_SOVERSION}
                                                 LINK_DEPENDS ${database_exports})

install(TARGETS database_shared EXPORT KestrovaniaDatabaseTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT database
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS database EXPORT KestrovaniaDatabaseTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT database
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# An install with stripping (the packages') leaves out the archive's debugging sections too, as
# Debian ships static libraries; they name the build's folders, which differ between builds.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                            --enable-deterministic-archives
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:database>\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT database)
install(FILES ${PROJECT_SOURCE_DIR}/database/include/kestrovania/database.h
              ${PROJECT_SOURCE_DIR}/database/include/kestrovania/database_io.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrovania COMPONENT database)

install(EXPORT KestrovaniaDatabaseTargets NAMESPACE Kestrovania::
        DESTINATION ${KESTROVANIA_CMAKE_PACKAGE_DIR} COMPONENT database)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KestrovaniaDatabaseConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/dist/KestrovaniaDatabaseConfig.cmake
                              INSTALL_DESTINATION ${KESTROVANIA_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dist/KestrovaniaDatabaseConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dist/KestrovaniaDatabaseConfig.cmake
              ${PROJECT_BINARY_DIR}/dist/KestrovaniaDatabaseConfigVersion.cmake
        DESTINATION ${KESTROVANIA_CMAKE_PACKAGE_DIR} COMPONENT database)

# The .pc file names its prefix as it is (pkg-config's own ${pcfiledir} would give paths like
# lib/x86_64-linux-gnu/pkgconfig/../../../include). The prefix is known only at install time
# (--prefix, or /usr in the packages), so the file is written then, straight to its place.
set(KESTROVANIA_PC_PREFIX @KESTROVANIA_PC_PREFIX@)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrovania-database.pc.in
               ${PROJECT_BINARY_DIR}/dist/kestrovania-database.pc.in @ONLY)
install(CODE "
  set(KESTROVANIA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(KESTROVANIA_PC_TEMPLATE \"${PROJECT_BINARY_DIR}/dist/kestrovania-database.pc.in\")
  set(KESTROVANIA_PC
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KESTROVANIA_PKGCONFIG_DIR}/kestrovania-database.pc\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/pkgconfig_file.cmake\")
" COMPONENT database)

# The format's description, which the header names; dbtool's package has it too.
foreach(package libkestrovania-database-dev:database kestrovania-dbtool:dbtool)
  string(REPLACE ":" ";" package "${package}")
  list(GET package 0 name)
  list(GET package 1 component)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/store-format.md
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
endforeach()
