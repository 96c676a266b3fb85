# The store as a library for other programs: its header under include/kestrovania/, the static
# library, a CMake package (find_package(KestrovaniaDatabase) -> Kestrovania::database) and a
# pkg-config file, all in the install component "database" (the -dev package).
include(CMakePackageConfigHelpers)

set(KESTROVANIA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KestrovaniaDatabase)
set(KESTROVANIA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set_target_properties(database PROPERTIES OUTPUT_NAME kestrovania-database EXPORT_NAME database)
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
install(FILES ${PROJECT_SOURCE_DIR}/database/database.h ${PROJECT_SOURCE_DIR}/database/database_io.h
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

# The .pc file finds the prefix from its own place, so it holds under any install prefix.
file(RELATIVE_PATH KESTROVANIA_PC_TO_PREFIX /p/${KESTROVANIA_PKGCONFIG_DIR} /p)
string(REGEX REPLACE "/$" "" KESTROVANIA_PC_TO_PREFIX "${KESTROVANIA_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrovania-database.pc.in
               ${PROJECT_BINARY_DIR}/dist/kestrovania-database.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dist/kestrovania-database.pc
        DESTINATION ${KESTROVANIA_PKGCONFIG_DIR} COMPONENT database)
