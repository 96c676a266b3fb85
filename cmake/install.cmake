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
# The entry starts the launcher by its full path: a session's PATH often lacks games/ (and never
# holds a prefix of one's own). The prefix is known only at install time (--prefix, or /usr in
# the package), so the entry is written then, straight to its place: installs into two prefixes
# at once share no file.
install(CODE "
  set(KESTROVANIA_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${KESTROVANIA_INSTALL_GAMESDIR}/kestrovania\")
  set(KESTROVANIA_TEMPLATE \"${PROJECT_SOURCE_DIR}/dist/${KESTROVANIA_APP_ID}.desktop.in\")
  set(KESTROVANIA_ENTRY
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/applications/${KESTROVANIA_APP_ID}.desktop\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/desktop_entry.cmake\")
")
install(FILES ${PROJECT_SOURCE_DIR}/dist/${KESTROVANIA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
kestrovania_install_gzipped(${PROJECT_SOURCE_DIR}/dist/kestrovania.6 ${CMAKE_INSTALL_MANDIR}/man6 game)

list(TRANSFORM KESTROVANIA_IMAGES PREPEND ${PROJECT_SOURCE_DIR}/img/ OUTPUT_VARIABLE image_paths)
install(FILES ${image_paths} DESTINATION ${KESTROVANIA_INSTALL_DATADIR}/img)

# The icons are drawn from the ship's art by the image generator: 32 pixels for menus, 64 and 128
# for software centres, which list no application without one of at least 64.
foreach(size 32 64 128)
  set(icon ${PROJECT_BINARY_DIR}/dist/icons/${size}/kestrovania.png)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/dist/icons/${size})
  add_custom_command(OUTPUT ${icon}
                     COMMAND imggen --icon ${icon} ${size}
                     DEPENDS imggen
                     COMMENT "Drawing the ${size}x${size} icon")
  list(APPEND KESTROVANIA_ICONS ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(kestrovania-icon ALL DEPENDS ${KESTROVANIA_ICONS})

include(${CMAKE_CURRENT_LIST_DIR}/library.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
