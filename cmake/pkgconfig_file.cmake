# Included by the install step: writes the pkg-config file KESTROVANIA_PC from KESTROVANIA_PC_TEMPLATE
# with prefix= the install prefix, KESTROVANIA_PC_PREFIX. pkg-config passes a backslash before a
# blank or another character the shell reads on to its output, so the shell's `eval` of that
# output gives the path back whole; pkg-config has no such escape for `$`.
# pkg-config reads its file line by line, and a backslash before a newline joins two lines: a
# prefix with a newline cannot be named in it. Such a prefix gets no file, and a line that says
# why, rather than one that names another folder.
if(KESTROVANIA_PC_PREFIX MATCHES "\n")
  message(NOTICE "Not installing ${KESTROVANIA_PC}: a pkg-config file cannot name a prefix that "
                 "holds a newline")
  return()
endif()
string(REGEX REPLACE "([ \t'\"\\\\`;&|<>()*?#~])" "\\\\\\1" KESTROVANIA_PC_PREFIX "${KESTROVANIA_PC_PREFIX}")
message(STATUS "Installing: ${KESTROVANIA_PC}")
configure_file("${KESTROVANIA_PC_TEMPLATE}" "${KESTROVANIA_PC}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${KESTROVANIA_PC}")
