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
        JournalTests.cpp
        LockTurnstileTests.cpp
        LockRangeTests.cpp
        TableTailTests.cpp
    LIBS hv_dbase_internal hv_dbase_test_support)
# Fills a real tmpfs to the brim, mounted in a mount namespace of its own: Linux only.
if(NOT WIN32)
  target_sources(dbase_write_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FailedPostTests.cpp)
endif()
# The sample writer's tests run the tool itself.
add_dependencies(dbase_write_tests make-sample)
# Every state a power cut may leave of each kind of post, settled by the next open.
hv_add_test(NAME dbase_crash_state_tests LABEL engine
    SOURCES CrashStateTests.cpp
    LIBS hv_dbase_internal hv_dbase_test_support)
