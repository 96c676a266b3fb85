# `make package`: two .debs from the install rules, one per install component: the game (with
# dbtool) and libkestrovania-database-dev (the store's header, library, CMake and pkg-config
# files).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game database)
set(CPACK_PACKAGE_NAME kestrovania)
set(CPACK_PACKAGE_VENDOR "Kestrovania developers")
set(CPACK_PACKAGE_CONTACT "Kestrovania developers <kestrovania@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME kestrovania)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS
    "libsdl1.2debian (>= 1.2.15) | libsdl1.2-compat, libsdl-image1.2 (>= 1.2.12), libstdc++6, libc6")
set(CPACK_COMPONENT_GAME_DESCRIPTION
    "small 2-D shoot-'em-up for one player\nSteer a ship over a still background, fire upward and shoot down the enemies that fall from the top edge. Four lives, no score, no menu.")

set(CPACK_DEBIAN_DATABASE_PACKAGE_NAME libkestrovania-database-dev)
set(CPACK_DEBIAN_DATABASE_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DATABASE_DESCRIPTION
    "Kestrovania's variable store, for other programs\nDatabase keeps named text and 32-bit numeric variables and saves them to one binary file. Static library, C++17 header, CMake package (find_package(KestrovaniaDatabase), target Kestrovania::database) and pkg-config file (kestrovania-database).")
include(CPack)
