# Writes the linker response file of startup_yardstick: every shared object the installer names as
# needed (readelf's NEEDED entries), each as -l:<file name>, so that the yardstick maps exactly the
# installer's shared libraries. Run by the build with -DINSTALLER=<file> -DOUTPUT=<file>.
execute_process(COMMAND readelf --dynamic --wide ${INSTALLER} OUTPUT_VARIABLE dynamic
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf cannot read ${INSTALLER}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
set(options "")
foreach(entry ${entries})
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${entry}")
  string(APPEND options "-l:${name}\n")
endforeach()
if(options STREQUAL "")
  message(FATAL_ERROR "${INSTALLER} names no shared libraries")
endif()
file(WRITE ${OUTPUT} "${options}")
