# tav_windows_resources(TARGET DESCRIPTION): on Windows the program file gets
# the main icon (16 to 256 pixels), its version information (a numeric file
# version and the version text, both made from the project's one version, the
# product and company names) and an application manifest (asInvoker,
# per-monitor DPI aware, common controls 6).
function(tav_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(TAV_RC_NAME ${target})
  set(TAV_RC_DESCRIPTION "${description}")
  set(TAV_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
  set(TAV_RC_VERSION_DOTTED "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
  # The version as the program shows it (TAV_CAPTION_VERSION, "v161203") is
  # made once, beside the project's version.
  if(PROJECT_VERSION_MINOR GREATER 65535)
    message(FATAL_ERROR "A Windows file version has 16-bit parts: ${PROJECT_VERSION} does not fit")
  endif()
  set(TAV_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
  configure_file(${PROJECT_SOURCE_DIR}/app/tav4100.manifest.in ${TAV_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/app/tav4100.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc
                 @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  # The manifest is a dependency of the resource file.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
    OBJECT_DEPENDS ${TAV_RC_MANIFEST})
endfunction()
