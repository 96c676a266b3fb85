# The build line carries __DATE__ and __TIME__, which gcc takes from SOURCE_DATE_EPOCH when it is
# set (`make package` sets it to the commit's time). The file below changes only when the value
# does, and the game's main is compiled again when it changes, so a tree built before gets the
# commit's date, and a later build without it gets its own time again.
set(KESTROVANIA_EPOCH_STAMP ${PROJECT_BINARY_DIR}/source-date-epoch)
file(CONFIGURE OUTPUT ${KESTROVANIA_EPOCH_STAMP} CONTENT "$ENV{SOURCE_DATE_EPOCH}\n")
# The source by its full path: a relative name would be taken from this folder, not game/.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/game/main.cpp DIRECTORY ${PROJECT_SOURCE_DIR}/game
             APPEND PROPERTY OBJECT_DEPENDS ${KESTROVANIA_EPOCH_STAMP})
# Its date and time come from SOURCE_DATE_EPOCH in a package: not the irreproducible use that the
# distributions' -Wdate-time looks for.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/game/main.cpp DIRECTORY ${PROJECT_SOURCE_DIR}/game
             APPEND PROPERTY COMPILE_OPTIONS -Wno-date-time)
