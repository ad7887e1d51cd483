# What the Windows build takes from Debian beside the cross compiler: GoogleTest built from
# its sources (/usr/src/googletest) and the header-only tl::expected. Neither has a mingw
# package; both are plain C++.
enable_language(RC)

set(HV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${HV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The host's tl/expected.hpp, copied so that no other host header is on the include path, as
# the target tl::expected that the host's package defines.
find_file(HV_TL_EXPECTED tl/expected.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT HV_TL_EXPECTED)
  message(FATAL_ERROR "tl/expected.hpp was not found in /usr/include (Debian: libexpected-dev, "
                      "listed in scripts/deps.txt); the engine's public headers include it")
endif()
file(COPY ${HV_TL_EXPECTED} DESTINATION ${CMAKE_BINARY_DIR}/third-party/include/tl)
add_library(tl::expected INTERFACE IMPORTED)
set_target_properties(tl::expected PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/third-party/include)

# Unicode Win32 calls throughout, and no min/max macros in the way of std::min.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# Tests run in the build's own 32-bit Wine prefix, made by the first test that needs it.
set(HV_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix the Windows tests run in")
