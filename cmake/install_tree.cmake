# `make install`: cmake --install into PREFIX (blanks and all), keeping a record for
# `make uninstall` (uninstall.cmake) of the files it puts in place and the folders it makes, and
# nothing else. Both come from an install into a scratch folder first: its files, and its
# folders that are not there yet.
# Usage: cmake -DBUILD=DIR -DPREFIX=DIR -DRECORD=FILE -P install_tree.cmake  (DESTDIR is honoured)
get_filename_component(PREFIX "${PREFIX}" ABSOLUTE)
get_filename_component(BUILD "${BUILD}" ABSOLUTE)
get_filename_component(RECORD "${RECORD}" ABSOLUTE)
string(RANDOM LENGTH 8 tag)
set(stage "${BUILD}/install-stage-${tag}")

execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}"
                        "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${stage}/*")
string(LENGTH "${stage}" skip)
# Folders made by an earlier install that are still there stay on the record.
set(made "")
if(EXISTS "${RECORD}")
  file(STRINGS "${RECORD}" old REGEX "^dir ")
  list(TRANSFORM old REPLACE "^dir " "")
  foreach(dir IN LISTS old)
    if(IS_DIRECTORY "${dir}")
      list(APPEND made "${dir}")
    endif()
  endforeach()
endif()
set(files "")
foreach(path IN LISTS staged)
  string(SUBSTRING "${path}" ${skip} -1 real)
  set(real "$ENV{DESTDIR}${real}")
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    if(NOT EXISTS "${real}")
      list(APPEND made "${real}")
    endif()
  else()
    list(APPEND files "${real}")
  endif()
endforeach()
file(REMOVE_RECURSE "${stage}")
list(REMOVE_DUPLICATES made)
list(TRANSFORM made PREPEND "dir ")
list(TRANSFORM files PREPEND "file ")
list(JOIN files "\n" lines)
list(JOIN made "\n" dirs)
file(WRITE "${RECORD}" "${lines}\n${dirs}\n")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                COMMAND_ERROR_IS_FATAL ANY)
