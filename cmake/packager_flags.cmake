# A packager's CPPFLAGS, CFLAGS, CXXFLAGS and LDFLAGS, as the environment holds them at each
# configure (CMakeLists.txt keeps them from CMake, which would take the last three once, into its
# cache, and CPPFLAGS never). They come after the project's own options, so they win where the
# two differ (-O, -D); CPPFLAGS that a packaging tool already put into CFLAGS or CXXFLAGS are not
# given twice.
separate_arguments(kestrovania_cppflags UNIX_COMMAND "$ENV{CPPFLAGS}")
foreach(lang C CXX)
  separate_arguments(own UNIX_COMMAND "${KESTROVANIA_ENV_${lang}FLAGS}")
  set(flags "")
  foreach(flag IN LISTS kestrovania_cppflags)
    if(NOT flag IN_LIST own)
      list(APPEND flags ${flag})
    endif()
  endforeach()
  list(APPEND flags ${own})
  if(flags)
    add_compile_options("$<$<COMPILE_LANGUAGE:${lang}>:${flags}>")
  endif()
endforeach()
separate_arguments(flags UNIX_COMMAND "${KESTROVANIA_ENV_LDFLAGS}")
if(flags)
  add_link_options(${flags})
endif()
