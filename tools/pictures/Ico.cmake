# The writer of Windows icon files, a library of its own: the picture tool
# links it, and so does the program's build for its test, which includes this
# file (the tool itself stays out of that build).
add_library(tav_ico STATIC ${CMAKE_CURRENT_LIST_DIR}/Ico.cpp ${CMAKE_CURRENT_LIST_DIR}/Ico.h)
target_include_directories(tav_ico PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tav_ico PUBLIC Qt6::Gui)
target_compile_features(tav_ico PUBLIC cxx_std_20)
