# Reading tests.
hv_add_test(NAME dbase_read_tests LABEL engine
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ByteCursorTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CellDecodeTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CodePageDigestTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CodePageTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CorpusTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FuzzRegressionTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HeaderTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LiveSetTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MemoTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ReadDumpTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ReadRecordTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ScanDiffTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UsableCpusTests.cpp
    LIBS hv_dbase_internal hv_dbase_test_support hv_fuzz_input hv_dbfdump)
target_compile_definitions(dbase_read_tests PRIVATE
    HV_FUZZ_DIR="${CMAKE_SOURCE_DIR}/fuzz"
    HV_DBFDUMP="${HV_TARGET_DRIVE}$<TARGET_FILE:dbfdump>")
add_dependencies(dbase_read_tests dbfdump)

# The code page tables are ICU's: scripts/make-codepage-data's generator, built against the ICU
# installed here, must write CodePageData.cpp exactly as it is checked in (not in the
# sanitizer build: this checks data, and takes long there).
if(NOT WIN32 AND NOT HV_SANITIZE)
  add_executable(make_codepage_data ${CMAKE_SOURCE_DIR}/scripts/codepages/MakeCodePageData.cpp)
  target_link_libraries(make_codepage_data PRIVATE ICU::uc ICU::data)
  add_test(NAME CodePageData.MatchesIcu
      COMMAND sh -c "\"$1\" | cmp - \"$2\" || { echo 'CodePageData.cpp is not what ICU gives now: run scripts/make-codepage-data'; exit 1; }"
              sh $<TARGET_FILE:make_codepage_data> ${CMAKE_SOURCE_DIR}/platform/dbase/src/codepage/CodePageData.cpp)
  set_tests_properties(CodePageData.MatchesIcu PROPERTIES LABELS engine)
endif()
