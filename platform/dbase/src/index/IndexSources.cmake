# The production-index (.mdx) part of the engine: reader, keys, expressions, B-tree, check
# and rebuild. Compiled into hv_dbase, whose table code calls it.
target_sources(hv_dbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CaseMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Decimal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EntrySort.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Expression.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IndexBuild.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IndexIo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IndexKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeyCollect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IndexMaintenance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IndexOpenChecks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IndexSnapshot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IndexTransaction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MdxFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Node.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PageStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProductionIndex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagKeys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagWalk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreeGuard.cpp
)
