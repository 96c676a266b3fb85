# Included by the install step: writes the pkg-config file KESTROVANIA_PC from KESTROVANIA_PC_TEMPLATE
# with prefix= the install prefix, KESTROVANIA_PC_PREFIX. pkg-config passes a backslash before a
# blank or another character the shell reads on to its output, so the shell's `eval` of that
# output gives the path back whole; pkg-config has no such escape for `$`.
string(REGEX REPLACE "([ \t'\"\\\\`;&|<>()*?#~])" "\\\\\\1" KESTROVANIA_PC_PREFIX "${KESTROVANIA_PC_PREFIX}")
message(STATUS "Installing: ${KESTROVANIA_PC}")
configure_file("${KESTROVANIA_PC_TEMPLATE}" "${KESTROVANIA_PC}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${KESTROVANIA_PC}")
