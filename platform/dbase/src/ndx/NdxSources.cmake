# The table's other indexes: the .inf that names them and the single-key index files (.ndx)
# it names. Compiled into hv_dbase, whose table code calls it; clean of the narrowing and
# shadowing warnings.
set(hv_ndx_sources
    ${CMAKE_CURRENT_LIST_DIR}/InfFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NamedIndexes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NdxBuild.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NdxFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NdxKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NdxMaintenance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NdxTree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SingleKeyIndex.cpp
)
target_sources(hv_dbase PRIVATE ${hv_ndx_sources})
set_source_files_properties(${hv_ndx_sources} PROPERTIES COMPILE_OPTIONS "-Wconversion;-Wsign-conversion;-Wshadow")
