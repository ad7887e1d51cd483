# Reading tests.
hv_add_test(NAME dbase_read_tests LABEL engine
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/CellDecodeTests.cpp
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
    LIBS hv_dbase hv_dbfdump)
target_include_directories(dbase_read_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../../platform/dbase/src
    ${CMAKE_CURRENT_LIST_DIR}/../../fuzz)
target_compile_definitions(dbase_read_tests PRIVATE
    HV_FUZZ_DIR="${CMAKE_CURRENT_LIST_DIR}/../../fuzz"
    HV_DBFDUMP="$<TARGET_FILE:dbfdump>")
add_dependencies(dbase_read_tests dbfdump)
