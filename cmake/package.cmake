# `make package`: a .deb of everything the install rules put in place.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrovania)
set(CPACK_PACKAGE_VENDOR "Kestrovania developers")
set(CPACK_PACKAGE_CONTACT "Kestrovania developers <kestrovania@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small 2-D shoot-'em-up for one player")
set(CPACK_PACKAGE_DESCRIPTION
    "Steer a ship over a still background, fire upward and shoot down the enemies that fall from the top edge. Four lives, no score, no menu.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libsdl1.2debian (>= 1.2.15), libsdl-image1.2 (>= 1.2.12), libstdc++6, libc6")
include(CPack)
