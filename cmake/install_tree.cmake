# `make install`: cmake --install into PREFIX (blanks and all), noting first which folders the
# install makes, by installing into a scratch folder and looking which of its folders are not
# there yet. `make uninstall` (uninstall.cmake) then takes away the files of the last install
# (install_manifest.txt) and those folders once they are empty, and nothing else.
# Usage: cmake -DBUILD=DIR -DPREFIX=DIR -P install_tree.cmake  (DESTDIR is honoured)
get_filename_component(PREFIX "${PREFIX}" ABSOLUTE)
get_filename_component(BUILD "${BUILD}" ABSOLUTE)
set(stage "${BUILD}/install-stage")
set(record "${BUILD}/install_dirs.txt")

file(REMOVE_RECURSE "${stage}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}"
                        "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${stage}/*")
# Folders made by an earlier install that are still there stay on the record.
set(made "")
if(EXISTS "${record}")
  file(STRINGS "${record}" made)
endif()
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    string(LENGTH "${stage}" skip)
    string(SUBSTRING "${path}" ${skip} -1 path)
    set(path "$ENV{DESTDIR}${path}")
    if(NOT EXISTS "${path}")
      list(APPEND made "${path}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${stage}")
list(REMOVE_DUPLICATES made)
list(JOIN made "\n" lines)
file(WRITE "${record}" "${lines}\n")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                COMMAND_ERROR_IS_FATAL ANY)
