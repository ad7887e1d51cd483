# Writing tests: value checks, posts, appends, deletes, memos, locks, crashes, creation.
hv_add_test(NAME dbase_write_tests LABEL engine
    SOURCES
        EncodeValueTests.cpp
        WriteRoundTripTests.cpp
        WriteInPlaceTests.cpp
        WriteRefusalTests.cpp
        LockConflictTests.cpp
        CrashWriteTests.cpp
        CreateTableTests.cpp
        FileLayerTests.cpp
        LockTurnstileTests.cpp
        LockRangeTests.cpp
        TableTailTests.cpp
    LIBS hv_dbase)
# Fills a real tmpfs to the brim, mounted in a mount namespace of its own: Linux only.
if(NOT WIN32)
  target_sources(dbase_write_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FailedPostTests.cpp)
endif()
# The encoders are internal to the engine; their tests see its private headers.
target_include_directories(dbase_write_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/platform/dbase/src
    ${CMAKE_SOURCE_DIR}/tests/support)
# The sample writer's tests run the tool itself.
add_dependencies(dbase_write_tests make-sample)
