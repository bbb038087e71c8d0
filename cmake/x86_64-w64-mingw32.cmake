# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# variant, which std::thread and std::mutex need). CTest runs the programs
# through Wine (cmake/wine-run.sh) in a prefix of their own under the build
# folder.
#
# Without Qt (the plain C++ libraries, their tests and the plan tool) the
# programs are linked statically and run without any MinGW DLL beside them:
#
#   cmake --preset windows -DTAV_BUILD_GUI=OFF
#
# With the windows: TAV_QT_WINDOWS_PREFIX names a Qt built for MinGW
# (scripts/qt-windows.sh --print-prefix; the preset "windows" reads it from the
# environment variable of that name). Qt's DLLs need the MinGW runtime DLLs,
# so the programs then share them too rather than carry a second copy, and
# the tests find both through WINEPATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAV_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(TAV_QT_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TAV_QT_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${TAV_QT_WINDOWS_PREFIX})
  # The host's moc, rcc and uic.
  set(QT_HOST_PATH /usr CACHE PATH "")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE TAV_MINGW_STDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Where libstdc++-6.dll and libgcc_s_seh-1.dll are; libwinpthread-1.dll is
  # in the MinGW root's lib.
  get_filename_component(TAV_MINGW_RUNTIME_DIR "${TAV_MINGW_STDCXX}" DIRECTORY)
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

# Wine: Debian's wine64 package puts the loader outside PATH. wine-run.sh
# starts each program, tries again when Wine itself failed to start it, and
# says what Wine said.
find_program(TAV_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(TAV_WINE)
  set(TAV_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix the tests run in")
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${TAV_WINEPREFIX} TAV_WINE=${TAV_WINE})
  if(TAV_QT_WINDOWS_PREFIX)
    # Wine reads Unix paths on its drive Z:.
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR
         TAV_WINE_DLL_DIRS=${TAV_QT_WINDOWS_PREFIX}/bin:${TAV_MINGW_RUNTIME_DIR}:/usr/${TAV_MINGW_TRIPLET}/lib
         QT_PLUGIN_PATH=Z:${TAV_QT_WINDOWS_PREFIX}/plugins
         # Without a console Qt writes its messages and the Qt Test log
         # only to the debugger; these go to stdout and stderr.
         QT_FORCE_STDERR_LOGGING=1
         # The offscreen platform draws text with FreeType: the same fonts as
         # the native tests.
         QT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu)
  endif()
  # The Windows preset names the wrapper too (TAV_WINE_RUN).
  if(NOT TAV_WINE_RUN)
    set(TAV_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
  endif()
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR ${TAV_WINE_RUN})
else()
  message(WARNING "Wine not found: the Windows programs build, but CTest cannot run them")
endif()
# Tests are listed when CTest runs them, not at build time, so building needs
# no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
