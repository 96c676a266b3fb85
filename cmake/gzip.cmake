# Man pages and changelogs go compressed, as Debian keeps them; gzip -n leaves out the name and
# time, so the same text gives the same bytes.
find_program(KESTROVANIA_GZIP gzip REQUIRED)
function(kestrovania_install_gzipped source destination component)
  get_filename_component(name ${source} NAME)
  set(copy ${PROJECT_BINARY_DIR}/dist/gz/${component}/${name})
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
                     COMMAND ${KESTROVANIA_GZIP} -9nf ${copy}
                     DEPENDS ${source}
                     VERBATIM)
  string(MAKE_C_IDENTIFIER "gz-${component}-${name}" target)
  add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination} COMPONENT ${component})
endfunction()
