# The Windows event log's messages of tav4100-run (run/EventMessages.mc),
# compiled by binutils' windmc into a message table that the program carries:
# the event log's source names the program as its EventMessageFile.
#
#   tav_add_event_messages(PROGRAM [LIBRARY...])
#       the table in the resources of the executable PROGRAM (a resource in a
#       static library would not be linked in), and EventMessages.h (the
#       events' identifiers) on the include path of PROGRAM and of each
#       LIBRARY that logs to the event log (run/EventLog_windows.cpp), all in
#       the same folder's CMakeLists.txt
find_program(TAV_WINDMC NAMES ${TAV_MINGW_TRIPLET}-windmc x86_64-w64-mingw32-windmc windmc REQUIRED)

function(tav_add_event_messages program)
  set(source ${PROJECT_SOURCE_DIR}/run/EventMessages.mc)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${program}-event-messages)
  add_custom_command(
    OUTPUT ${folder}/EventMessages.h ${folder}/EventMessages.rc ${folder}/MSG00409.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${TAV_WINDMC} -h ${folder} -r ${folder} ${source}
    DEPENDS ${source}
    COMMENT "Event log messages for ${program}"
    VERBATIM)
  add_custom_target(${program}_event_messages
    DEPENDS ${folder}/EventMessages.h ${folder}/EventMessages.rc ${folder}/MSG00409.bin)
  target_sources(${program} PRIVATE ${folder}/EventMessages.rc)
  set_source_files_properties(${folder}/EventMessages.rc PROPERTIES
    OBJECT_DEPENDS ${folder}/MSG00409.bin)
  foreach(user ${program} ${ARGN})
    target_include_directories(${user} PRIVATE ${folder})
    add_dependencies(${user} ${program}_event_messages)
  endforeach()
endfunction()
