# The Qt of the Windows build: a static Qt for mingw that scripts/qt-win32 builds from Debian's
# own qt6-base source (Debian has none for mingw) and keeps in a cache folder; HV_QT_WIN32
# names another one. The host's Qt, of the same version, gives moc, rcc, uic and lrelease.
set(HV_QT_WIN32 "" CACHE PATH "Static Qt 6 for i686 mingw (empty: scripts/qt-win32 provides it)")
if(NOT HV_QT_WIN32)
  message(STATUS "Qt for Windows: asking scripts/qt-win32 (the first time on a machine, it builds Qt)")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/qt-win32"
                  OUTPUT_VARIABLE hv_qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE hv_qt_result)
  if(NOT hv_qt_result EQUAL 0 OR NOT IS_DIRECTORY "${hv_qt_prefix}")
    message(FATAL_ERROR "scripts/qt-win32 could not provide a Qt for Windows (see above)")
  endif()
  # Kept for this build folder only: the script is asked again in a fresh one.
  set(HV_QT_WIN32 "${hv_qt_prefix}" CACHE PATH "" FORCE)
endif()
message(STATUS "Qt for Windows: ${HV_QT_WIN32}")

find_program(HV_HOST_QTPATHS qtpaths6 PATHS /usr/lib/qt6/bin NO_CMAKE_FIND_ROOT_PATH REQUIRED)
execute_process(COMMAND ${HV_HOST_QTPATHS} --query QT_INSTALL_PREFIX
                OUTPUT_VARIABLE hv_host_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${HV_HOST_QTPATHS} --query QT_INSTALL_LIBS
                OUTPUT_VARIABLE hv_host_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH "${hv_host_prefix}" CACHE PATH "The host's Qt, for its tools")
set(QT_HOST_PATH_CMAKE_DIR "${hv_host_libs}/cmake" CACHE PATH "The host's Qt CMake packages")

list(APPEND CMAKE_FIND_ROOT_PATH "${HV_QT_WIN32}")
list(APPEND CMAKE_PREFIX_PATH "${HV_QT_WIN32}")
# lrelease is a host tool of another module (qttools), which the Qt for Windows does not have.
set(Qt6LinguistTools_DIR "${QT_HOST_PATH_CMAKE_DIR}/Qt6LinguistTools" CACHE PATH "")
