# Included by the install step: writes the desktop entry KESTROVANIA_ENTRY from
# KESTROVANIA_TEMPLATE with Exec= the launcher's full path, KESTROVANIA_LAUNCHER. A path with a
# reserved character is quoted, and the characters that stay special inside the quotes are
# escaped; then the backslashes are doubled and a newline, tab or carriage return written as its
# escape, as the entry's string values need; % is doubled so it is not read as a field code.
string(REPLACE "%" "%%" KESTROVANIA_EXEC "${KESTROVANIA_LAUNCHER}")
if(KESTROVANIA_EXEC MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" KESTROVANIA_EXEC "${KESTROVANIA_EXEC}")
  string(REPLACE "\\" "\\\\" KESTROVANIA_EXEC "${KESTROVANIA_EXEC}")
  string(REPLACE "\n" "\\n" KESTROVANIA_EXEC "${KESTROVANIA_EXEC}")
  string(REPLACE "\t" "\\t" KESTROVANIA_EXEC "${KESTROVANIA_EXEC}")
  string(REPLACE "\r" "\\r" KESTROVANIA_EXEC "${KESTROVANIA_EXEC}")
  set(KESTROVANIA_EXEC "\"${KESTROVANIA_EXEC}\"")
endif()
message(STATUS "Installing: ${KESTROVANIA_ENTRY}")
configure_file("${KESTROVANIA_TEMPLATE}" "${KESTROVANIA_ENTRY}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${KESTROVANIA_ENTRY}")
