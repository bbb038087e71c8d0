# The single-instance guard, plain C++ without Qt: the window and the runner
# without a display take the same one. Included from the top level, so that it
# is there in every build, with or without the windows.
if(WIN32)
  add_library(tav_instance STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h ${CMAKE_CURRENT_LIST_DIR}/SingleInstance_win.cpp)
else()
  add_library(tav_instance STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h ${CMAKE_CURRENT_LIST_DIR}/SingleInstance_unix.cpp)
endif()
target_include_directories(tav_instance PUBLIC ${PROJECT_SOURCE_DIR})
