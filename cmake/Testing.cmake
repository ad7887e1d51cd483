# hv_add_test(NAME name LABEL layer SOURCES ... LIBS ... [GUI] [COMMON_FILES])
# One GoogleTest binary whose cases ctest lists one by one, labelled by layer. GUI binaries
# bring their own main (tests/ui/gui_main.cpp) that selects the offscreen platform. A binary
# of the Windows build is one ctest entry that runs under Wine (see WindowsTesting.cmake).
# COMMON_FILES: on Windows the test uses the system's own common files folder (the Wine
# prefix's), which it may fill or expect absent, so no two such tests run at once.
set(HV_CORPUS_DIR "${CMAKE_SOURCE_DIR}/../shared/corpus" CACHE PATH
    "Folder of dBASE files written by other tools, used as test data when present")
include(WindowsTesting)

function(hv_add_test)
  cmake_parse_arguments(T "GUI;COMMON_FILES" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  hv_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(T_GUI)
    target_link_libraries(${T_NAME} PRIVATE hv_gui_test_main)
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  # A static Qt links only its default platform (windows): the tests draw offscreen. Only a
  # test that links Qt's Gui takes it in.
  if(WIN32 AND TARGET Qt6::QOffscreenIntegrationPlugin)
    qt_import_plugins(${T_NAME} INCLUDE Qt6::QOffscreenIntegrationPlugin)
  endif()
  hv_target_path(corpus "${HV_CORPUS_DIR}")
  hv_target_path(source "${CMAKE_SOURCE_DIR}")
  hv_target_path(binary "${CMAKE_BINARY_DIR}")
  target_compile_definitions(${T_NAME} PRIVATE
      HV_CORPUS_DIR="${corpus}"
      HV_SOURCE_DIR="${source}"
      HV_BINARY_DIR="${binary}")
  if(HV_TESTS_UNDER_WINE)
    hv_add_wine_test(${T_NAME} ${T_LABEL})
    if(T_COMMON_FILES)
      set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK windows-common-files-folder)
    endif()
    return()
  endif()
  gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${HV_SANITIZER_ENV};QT_QPA_PLATFORM=offscreen")
endfunction()
