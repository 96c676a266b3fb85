# Installed like a Debian game: the launcher under games/, the real binary
# and its data beside it, the desktop entry, icon and man page where desktop
# menus and man look for them.
set(KESTROVANIA_INSTALL_GAMESDIR "games" CACHE STRING "Launcher directory, relative to the prefix")
set(KESTROVANIA_INSTALL_LIBDIR "lib/games/kestrovania" CACHE STRING "Game binary directory, relative to the prefix")
set(KESTROVANIA_INSTALL_DATADIR "${CMAKE_INSTALL_DATAROOTDIR}/games/kestrovania" CACHE STRING
    "Data directory (holds img/), relative to the prefix")

set(KESTROVANIA_IMAGES
    kestrovan.png shield.png enemy01.png bullet01.png bullet02.png bg.png hp.png gameover.png)

# The launcher finds the binary and the data relative to itself, so the
# same script works under any prefix and inside the package.
file(RELATIVE_PATH KESTROVANIA_BINARY_FROM_LAUNCHER /p/${KESTROVANIA_INSTALL_GAMESDIR}
     /p/${KESTROVANIA_INSTALL_LIBDIR}/kestrovania)
file(RELATIVE_PATH KESTROVANIA_DATA_FROM_LAUNCHER /p/${KESTROVANIA_INSTALL_GAMESDIR}
     /p/${KESTROVANIA_INSTALL_DATADIR})
configure_file(${PROJECT_SOURCE_DIR}/dist/kestrovania.in ${PROJECT_BINARY_DIR}/dist/kestrovania @ONLY)

install(TARGETS kestrovania RUNTIME DESTINATION ${KESTROVANIA_INSTALL_LIBDIR})
install(PROGRAMS ${PROJECT_BINARY_DIR}/dist/kestrovania DESTINATION ${KESTROVANIA_INSTALL_GAMESDIR})
# Desktop menus find the entry by this id, software centres the metainfo by it.
set(KESTROVANIA_APP_ID org.kestrovania.Kestrovania)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${KESTROVANIA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${KESTROVANIA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/dist/kestrovania.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

list(TRANSFORM KESTROVANIA_IMAGES PREPEND ${PROJECT_SOURCE_DIR}/img/ OUTPUT_VARIABLE image_paths)
install(FILES ${image_paths} DESTINATION ${KESTROVANIA_INSTALL_DATADIR}/img)

# The icon is drawn from the ship's art by the image generator.
set(KESTROVANIA_ICON ${PROJECT_BINARY_DIR}/dist/kestrovania.png)
add_custom_command(OUTPUT ${KESTROVANIA_ICON}
                   COMMAND imggen --icon ${KESTROVANIA_ICON}
                   DEPENDS imggen
                   COMMENT "Drawing the 32x32 icon")
add_custom_target(kestrovania-icon ALL DEPENDS ${KESTROVANIA_ICON})
install(FILES ${KESTROVANIA_ICON} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/32x32/apps)

include(${CMAKE_CURRENT_LIST_DIR}/library.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
