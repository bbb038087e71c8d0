# The Windows event log's messages of tav4100-run (run/EventMessages.mc),
# compiled by binutils' windmc into a message table that the program carries:
# the event log's source names the program as its EventMessageFile.
#
#   tav_add_event_messages(TARGET)   the table in TARGET's resources, and
#                                    EventMessages.h (the events' identifiers)
#                                    on its include path
find_program(TAV_WINDMC NAMES ${TAV_MINGW_TRIPLET}-windmc x86_64-w64-mingw32-windmc windmc REQUIRED)

function(tav_add_event_messages target)
  set(source ${PROJECT_SOURCE_DIR}/run/EventMessages.mc)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}-event-messages)
  add_custom_command(
    OUTPUT ${folder}/EventMessages.h ${folder}/EventMessages.rc ${folder}/MSG00409.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${TAV_WINDMC} -h ${folder} -r ${folder} ${source}
    DEPENDS ${source}
    COMMENT "Event log messages for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${folder}/EventMessages.h ${folder}/EventMessages.rc)
  set_source_files_properties(${folder}/EventMessages.rc PROPERTIES
    OBJECT_DEPENDS ${folder}/MSG00409.bin)
  target_include_directories(${target} PRIVATE ${folder})
endfunction()
