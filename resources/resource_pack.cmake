# Embeds the files listed in resource_pack.txt into quor_core_locale: an assembler file of
# .incbin directives (one labelled block per distinct file, in read-only data) and the C++ table
# of resource names that points at those labels. Included from core/locale/CMakeLists.txt.
enable_language(ASM)

set(QUOR_RESOURCES_DIR ${PROJECT_SOURCE_DIR}/resources)
set(QUOR_RESOURCES_MANIFEST ${QUOR_RESOURCES_DIR}/resource_pack.txt)
set(QUOR_RESOURCES_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/resource_pack)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUOR_RESOURCES_MANIFEST})

file(STRINGS ${QUOR_RESOURCES_MANIFEST} quor_resource_lines)
set(quor_resource_files "")
set(quor_resource_asm "// Generated from resources/resource_pack.txt; do not edit.\n")
string(APPEND quor_resource_asm "\t.section .rodata.quor_resources,\"a\",@progbits\n")
set(quor_resource_table "// Generated from resources/resource_pack.txt; do not edit.\n")
foreach(line IN LISTS quor_resource_lines)
  if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
    continue()
  endif()
  if(NOT line MATCHES "^([^ \t]+)[ \t]+([^ \t]+)[ \t]*$")
    message(FATAL_ERROR "resource_pack.txt: cannot read the line '${line}'")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(file ${QUOR_RESOURCES_DIR}/${CMAKE_MATCH_2})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "resource_pack.txt: ${name} names the missing file ${file}")
  endif()
  list(FIND quor_resource_files ${file} index)
  if(index EQUAL -1)
    list(LENGTH quor_resource_files index)
    list(APPEND quor_resource_files ${file})
    string(APPEND quor_resource_asm
           "\t.balign 16\n"
           "\t.globl quor_resource_${index}_begin\n\t.hidden quor_resource_${index}_begin\n"
           "\t.globl quor_resource_${index}_end\n\t.hidden quor_resource_${index}_end\n"
           "quor_resource_${index}_begin:\n"
           "\t.incbin \"${file}\"\n"
           "quor_resource_${index}_end:\n")
  endif()
  string(APPEND quor_resource_table "QUOR_RESOURCE(L\"${name}\", ${index})\n")
endforeach()
string(APPEND quor_resource_asm "\t.section .note.GNU-stack,\"\",@progbits\n")

# Written only when the text changes, so an unchanged list rebuilds nothing.
file(CONFIGURE OUTPUT ${QUOR_RESOURCES_GENERATED}/resource_pack_data.S
     CONTENT "${quor_resource_asm}" @ONLY)
file(CONFIGURE OUTPUT ${QUOR_RESOURCES_GENERATED}/resource_pack_table.inc
     CONTENT "${quor_resource_table}" @ONLY)

target_sources(quor_core_locale PRIVATE ${QUOR_RESOURCES_GENERATED}/resource_pack_data.S)
# The assembler's dependency list does not name .incbin files: a changed picture must still
# rebuild the object.
set_source_files_properties(${QUOR_RESOURCES_GENERATED}/resource_pack_data.S
                            PROPERTIES OBJECT_DEPENDS "${quor_resource_files}")
target_include_directories(quor_core_locale PRIVATE ${QUOR_RESOURCES_GENERATED})
if(TARGET core_locale_tests)
  target_compile_definitions(core_locale_tests PRIVATE QUOR_RESOURCES_DIR="${QUOR_RESOURCES_DIR}")
endif()
