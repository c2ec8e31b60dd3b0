# Compiles the locales that the locale tests need into DIR, which the machine may not have
# installed (it may hold no more than C, C.UTF-8 and POSIX):
#   cmake -D DIR=<folder> -P cmake/test_locales.cmake
# CTest runs it as the setup of the fixture quor_test_locales. A locale is compiled again only
# when localedef or its source changed since.
if(NOT DIR)
  message(FATAL_ERROR "DIR names no folder for the compiled locales")
endif()
find_program(LOCALEDEF localedef REQUIRED)
file(MAKE_DIRECTORY ${DIR})
# <name> <source> <character map>
set(locales "ru_RU.UTF-8 ru_RU UTF-8" "en_US.ISO-8859-1 en_US ISO-8859-1")
# Whether every category of the compiled locale was written whole enough to be read: a full disk
# leaves empty files behind, which the C library refuses.
function(locale_written folder out)
  set(${out} TRUE PARENT_SCOPE)
  foreach(category LC_ADDRESS LC_COLLATE LC_CTYPE LC_IDENTIFICATION LC_MEASUREMENT LC_MONETARY
                   LC_NAME LC_NUMERIC LC_PAPER LC_TELEPHONE LC_TIME)
    if(NOT EXISTS ${folder}/${category})
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
    file(SIZE ${folder}/${category} size)
    if(size EQUAL 0)
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(names "")
set(commands "")
foreach(locale IN LISTS locales)
  separate_arguments(parts UNIX_COMMAND "${locale}")
  list(GET parts 0 name)
  list(GET parts 1 source)
  list(GET parts 2 charmap)
  set(stamp ${DIR}/${name}.done)
  if(EXISTS ${stamp} AND NOT ${LOCALEDEF} IS_NEWER_THAN ${stamp}
     AND NOT /usr/share/i18n/locales/${source} IS_NEWER_THAN ${stamp})
    locale_written(${DIR}/${name} whole)
    if(whole)
      continue()
    endif()
  endif()
  file(REMOVE_RECURSE ${DIR}/${name} ${stamp})
  list(APPEND names ${name})
  list(APPEND commands COMMAND ${LOCALEDEF} -i ${source} -f ${charmap} ${DIR}/${name})
endforeach()
if(NOT names)
  return()
endif()
# The commands run at the same time (localedef reads no standard input).
execute_process(${commands} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
foreach(name IN LISTS names)
  # Exit code 1 only means warnings; what counts is whether the locale was written.
  locale_written(${DIR}/${name} whole)
  if(NOT whole)
    message(FATAL_ERROR "localedef could not compile ${name} (${result}):\n${output}")
  endif()
  file(TOUCH ${DIR}/${name}.done)
endforeach()
